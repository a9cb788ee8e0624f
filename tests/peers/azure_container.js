// Creates a container in the Azure storage emulator (azurite), signed with Shared Key.
//
//   node azure_container.js BLOB_PORT ACCOUNT ACCOUNT_KEY CONTAINER
"use strict";
const crypto = require("crypto");
const http = require("http");

const [port, account, key, container] = process.argv.slice(2);
const date = new Date().toUTCString();
const version = "2021-08-06";
const path = `/${account}/${container}`;
const toSign = ["PUT", "", "", "", "", "", "", "", "", "", "", "",
  `x-ms-date:${date}\nx-ms-version:${version}\n/${account}${path}\nrestype:container`].join("\n");
const signature = crypto.createHmac("sha256", Buffer.from(key, "base64")).update(toSign, "utf8")
  .digest("base64");
const req = http.request({
  host: "127.0.0.1", port: +port, method: "PUT", path: `${path}?restype=container`,
  headers: { "x-ms-date": date, "x-ms-version": version, "Content-Length": 0,
             Authorization: `SharedKey ${account}:${signature}` },
}, (res) => {
  let body = "";
  res.on("data", (d) => (body += d));
  res.on("end", () => {
    if (res.statusCode !== 201) {
      console.error(`${res.statusCode} ${body}`);
      process.exit(1);
    }
  });
});
req.on("error", (e) => { console.error(String(e)); process.exit(1); });
req.end();
