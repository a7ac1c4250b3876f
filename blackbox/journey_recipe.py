# The recipe of the black-box recipe journey, written as a user writes one: python with the
# standard library only, told by its environment where the hub is and who it runs for. It reports
# each step as one JSON line on stdout, which the journey reads back over HTTP.
import json
import os
import socket

decoder = json.JSONDecoder()


def report(step, **facts):
    print(json.dumps(dict(step=step, **facts)), flush=True)


class Hub:
    """The recipe socket. Answers come without delimiters, so the bytes are kept until they make
    whole JSON values; the hub's notices to the recipe ("recipe_status") are reported on the way."""

    def __init__(self):
        address = (os.environ["KX_TCP_ADDRESS"], int(os.environ["KX_TCP_PORT"]))
        self.socket = socket.create_connection(address)
        self.pending = b""

    def send(self, command, payload):
        self.socket.sendall(json.dumps([command, payload]).encode())

    def receive(self):
        while True:
            try:
                text = self.pending.decode().lstrip()
                value, end = decoder.raw_decode(text)
                self.pending = text[end:].encode()
                return value
            except ValueError:
                pass  # not a whole value yet
            chunk = self.socket.recv(65536)
            if not chunk:
                raise SystemExit("the hub closed the recipe socket")
            self.pending += chunk

    def answer(self, name):
        while True:
            value = self.receive()
            if value[0] == "recipe_status":
                report("notice", request=json.loads(value[1]))
            elif value[0] == name:
                return value

    def request(self, name, payload=None):
        self.send(2, {"request": name, "payload": payload})
        return self.answer(name)


user = os.environ["KX_USER_ID"]
log_folder = os.environ["KX_LOG_PATH"]
report("environment", user=user, pause_on_queue=os.environ.get("KX_PAUSE_ON_QUEUE"),
       unbuffered=os.environ.get("PYTHONUNBUFFERED"), log_folder=log_folder, cwd=os.getcwd())

hub = Hub()
hub.send(0, user)
registered = hub.answer("registered_user")
report("registered", answer=registered)
hub.send(1, ["recipe_status"])
report("events", answer=hub.answer("ok"))
report("process", pid=os.getpid(), answer=hub.request("register_process", {"pid": os.getpid()}))

if os.environ.get("KX_PAUSE_ON_QUEUE") == "1":
    # The hub stops this process while it answers; the front-end's run continues it.
    report("pausing")
    hub.request("pause_recipe")
hub.request("update_process", {"status": "running"})

setup = json.loads(hub.request("get_setup")[1])
pumps = [int(id) for id, entry in setup["devices"].items() if '"peristaltic_pump"' in json.dumps(entry)]
report("devices", ids=sorted(setup["devices"]), pumps=pumps)
pump = pumps[0]
start = {"device_id": pump, "action": 3, "command": {"commands": [[0, 1, 3, 12.5, None, None]]}}
report("start", answer=hub.request("device_action", start))
live = json.loads(hub.request("get_device_live", {"device_id": pump})[1])
report("pump", device_id=pump, live=live)
with open(os.path.join(log_folder, "journey.log"), "a") as log:
    log.write("pump %d started at 12.5 mL/min\n" % pump)

# Runs until the hub kills it, reporting what the front-end tells it; ends when the hub goes.
while True:
    hub.answer("no answer expected")
