#!/usr/bin/python3
"""A WebSocket server built on python3-websockets that misbehaves on purpose, for the agent-link
tests. Usage: ws_peer.py MODE PORT_FILE [ARGS...]; it writes its port to PORT_FILE once listening.

Modes:
  close-at-once           accept the upgrade, then close at once (1000)
  close-with CODE REASON  accept, then close with that code and reason
  freeze                  accept, then neither read (no pongs) nor send anything
  big BYTES RESULT_FILE   send one text message of BYTES bytes, then write the close code the
                          client sent into RESULT_FILE (beside PORT_FILE)
  tls CERT KEY            serve wss with that certificate and key, then close (1000)
"""
import asyncio
import os
import ssl
import sys

import websockets

mode = sys.argv[1]
port_file = sys.argv[2]
args = sys.argv[3:]


async def handler(ws, path=None):
    if mode in ("close-at-once", "tls"):
        await ws.close()
    elif mode == "close-with":
        await ws.close(code=int(args[0]), reason=args[1])
    elif mode == "freeze":
        ws.transport.pause_reading()
        await asyncio.sleep(3600)
    elif mode == "big":
        try:
            await ws.send("x" * int(args[0]))
        except websockets.ConnectionClosed:
            pass  # the client may close before the send has drained
        await ws.wait_closed()
        result = os.path.join(os.path.dirname(port_file), args[1])
        with open(result + ".tmp", "w") as f:
            f.write(str(ws.close_code))
        os.rename(result + ".tmp", result)


async def main():
    # No pings of its own: in freeze mode nothing at all must reach the client.
    tls = None
    if mode == "tls":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args[0], args[1])
    async with websockets.serve(handler, "127.0.0.1", 0, ping_interval=None, ssl=tls) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.rename(port_file + ".tmp", port_file)
        await asyncio.Future()


asyncio.run(main())
