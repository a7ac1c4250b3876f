# A first recipe: the hub starts it with its address and user in the environment.
import json, os, socket

hub = socket.create_connection((os.environ["KX_TCP_ADDRESS"], int(os.environ["KX_TCP_PORT"])))
def ask(command, payload):  # one request, its one answer
    hub.sendall(json.dumps([command, payload]).encode())
    answer = b""
    while chunk := hub.recv(65536):
        answer += chunk
        try: return json.loads(answer)
        except ValueError: pass  # not all of it yet
    raise SystemExit("the hub closed the socket")
print(ask(0, os.environ["KX_USER_ID"]))
print(ask(2, {"request": "register_process", "payload": {"pid": os.getpid()}}))
setup = json.loads(ask(2, {"request": "get_setup", "payload": None})[1])
print("devices:", sorted(setup["devices"]))
