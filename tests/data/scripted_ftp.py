#!/usr/bin/env python3
"""A plain FTP server on 127.0.0.1 that misbehaves one way, for the upload tests.

scripted_ftp.py MODE PORT FOLDER
  silent      accepts connections and never says a word
  escape      greets and refuses the login with terminal escapes in its replies
  stall       takes 64 KiB of each STOR/APPE and then stops reading
  lying-size  works, but after a rename reports a size one byte short
  vanishing   works, but after a rename says the file is not there
  slow-login  works, but takes 6 s over each reply of its login (greeting,
              USER, PASS, PWD): 24 s in all, each reply well within a limit
              of 20 s
Files land in FOLDER (plain names only). It answers until killed.
"""
import os
import socket
import sys
import threading
import time

mode, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def serve(conn):
    f = conn.makefile("rb")

    slow_replies = [4 if mode == "slow-login" else 0]

    def reply(text):
        if slow_replies[0] > 0:
            slow_replies[0] -= 1
            time.sleep(6)
        conn.sendall((text + "\r\n").encode("latin-1"))

    if mode == "silent":
        threading.Event().wait()
    if mode == "escape":
        reply("220 \x1b[2J\x1b[Hall is well\r\x1b]0;owned\x07")
    else:
        reply("220 scripted")
    cwd = []
    renaming = None
    renamed = set()
    data = None
    offset = 0
    while True:
        line = f.readline()
        if not line:
            return
        command, _, arg = line.decode("utf-8", "replace").rstrip("\r\n").partition(" ")
        command = command.upper()
        path = os.path.join(folder, *cwd, arg) if arg else None
        if command == "USER":
            reply("331 password")
        elif command == "PASS":
            if mode == "escape":
                reply("530 \x1b[31mlogin refused\x1b[0m\r\x1b[2K")
            else:
                reply("230 in")
        elif command == "PWD":
            reply('257 "/"')
        elif command == "CWD":
            target = os.path.join(folder, *cwd, arg) if arg != "/" else folder
            if arg == "/":
                cwd = []
                reply("250 ok")
            elif os.path.isdir(target):
                cwd.append(arg)
                reply("250 ok")
            else:
                reply("550 no such folder")
        elif command == "MKD":
            os.makedirs(path, exist_ok=True)
            reply('257 "%s" made' % arg)
        elif command == "TYPE":
            reply("200 ok")
        elif command == "EPSV":
            data = socket.socket()
            data.bind(("127.0.0.1", 0))
            data.listen(1)
            reply("229 Entering Extended Passive Mode (|||%d|)" % data.getsockname()[1])
        elif command == "SIZE":
            if mode == "vanishing" and arg in renamed:
                reply("550 no such file")
            elif path and os.path.isfile(path):
                size = os.path.getsize(path)
                if mode == "lying-size" and arg in renamed:
                    size -= 1
                reply("213 %d" % size)
            else:
                reply("550 no such file")
        elif command == "REST":
            offset = int(arg)
            reply("350 restarting")
        elif command in ("STOR", "APPE"):
            if data is None:
                reply("425 no data connection")
                continue
            reply("150 go on")
            channel, _ = data.accept()
            data.close()
            data = None
            with open(path, "ab" if command == "APPE" else "wb") as out:
                taken = 0
                while True:
                    if mode == "stall" and taken >= 65536:
                        threading.Event().wait()
                    chunk = channel.recv(65536 - taken if mode == "stall" else 65536)
                    if not chunk:
                        break
                    out.write(chunk)
                    taken += len(chunk)
            channel.close()
            reply("226 stored")
        elif command == "RNFR":
            renaming = path if path and os.path.exists(path) else None
            reply("350 go on" if renaming else "550 no such file")
        elif command == "RNTO":
            if renaming:
                os.replace(renaming, path)
                renamed.add(arg)
                renaming = None
                reply("250 renamed")
            else:
                reply("503 RNFR first")
        elif command == "DELE":
            if path and os.path.isfile(path):
                os.remove(path)
                reply("250 deleted")
            else:
                reply("550 no such file")
        elif command == "QUIT":
            reply("221 bye")
            return
        else:
            reply("502 not here")


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
