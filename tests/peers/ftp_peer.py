"""An FTP server for the connection profile tests: one user over a directory, with explicit TLS
(AUTH TLS, protected data connections required) when given a certificate.

    ftp_peer.py PORT ROOT USER PASSWORD [CERT KEY]
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class EarlyTLSDataHandler(TLS_DTPHandler):
    # libcurl starts a data connection's TLS handshake before it sends the transfer command;
    # pyftpdlib 1.5.7 takes data that arrives before the command for a hang-up and closes the
    # connection. The handshake is read whenever it comes.
    def readable(self):
        if self._ssl_requested and not self._ssl_established:
            return True
        return super().readable()


def main():
    port, root, user, password = sys.argv[1:5]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    if len(sys.argv) > 6:
        handler = TLS_FTPHandler
        handler.certfile = sys.argv[5]
        handler.keyfile = sys.argv[6]
        handler.tls_control_required = True
        handler.tls_data_required = True
        handler.dtp_handler = EarlyTLSDataHandler
    else:
        handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "pvx test FTP server ready."
    # A refused password is answered at once, not after pyftpdlib's usual three seconds.
    handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", int(port)), handler)
    print("ready", flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
