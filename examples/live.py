# Opens the hub's WebSocket with the session of a curl login (its cookie jar), joins the user's
# room and prints each push as the front-end receives it: [event, data]. Standard library only.
# usage: python3 examples/live.py COOKIE_JAR USER_ID [WS_PORT [HTTP_PORT [PUSHES]]]
import base64, json, os, socket, struct, sys

jar, user = sys.argv[1], int(sys.argv[2])
ws_port = int(sys.argv[3]) if len(sys.argv) > 3 else 8080
http_port = int(sys.argv[4]) if len(sys.argv) > 4 else 5000
pushes = int(sys.argv[5]) if len(sys.argv) > 5 else None
session = [line.split("\t")[-1].strip() for line in open(jar) if "\tsessionid\t" in line][-1]

hub = socket.create_connection(("127.0.0.1", ws_port))
hub.sendall(("GET /ws/ HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\nOrigin: http://127.0.0.1:%d\r\n"
             "Cookie: sessionid=%s\r\n\r\n" % (ws_port, base64.b64encode(os.urandom(16)).decode(), http_port,
                                               session)).encode())
stream = hub.makefile("rb")
status = stream.readline().decode().strip()
while stream.readline() not in (b"\r\n", b""):
    pass
if " 101 " not in status + " ":
    sys.exit("refused: " + status)


def send(opcode, data):  # a client's frames are masked
    mask = os.urandom(4)
    size = bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(data))
    hub.sendall(bytes([0x80 | opcode]) + size + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def receive():
    head = stream.read(2)
    if len(head) < 2:
        return 8, b""
    size = head[1] & 0x7F
    if size >= 126:
        size = struct.unpack(">H" if size == 126 else ">Q", stream.read(2 if size == 126 else 8))[0]
    return head[0] & 0x0F, stream.read(size)


send(1, json.dumps({"request": "join", "payload": {"user_id": user, "app_user_id": user}}).encode())
while pushes is None or pushes > 0:
    opcode, data = receive()
    if opcode == 8:
        sys.exit("closed by the hub")
    if opcode == 9:
        send(10, data)  # ping: answer it
    if opcode == 1:
        print(data.decode(), flush=True)
        pushes = None if pushes is None else pushes - 1
