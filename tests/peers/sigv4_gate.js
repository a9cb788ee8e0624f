// A gate that checks every request's AWS Signature V4 with the reference signer before it is
// answered: passed on to an S3-compatible server (s3rver, which checks no signature of its own),
// or answered as a Glacier vault description.
//
//   node sigv4_gate.js PORT ACCESS_KEY SECRET_KEY s3 UPSTREAM_PORT
//   node sigv4_gate.js PORT ACCESS_KEY SECRET_KEY glacier VAULT
// With GATE_CERT and GATE_KEY (PEM files) in the environment it answers over TLS.
"use strict";
const fs = require("fs");
const http = require("http");
const https = require("https");
const { SignatureV4 } = require("@aws-sdk/signature-v4");
const { Sha256 } = require("@aws-crypto/sha256-js");

const [port, accessKey, secretKey, mode, target] = process.argv.slice(2);

function refuse(res, status, code, message) {
  const json = mode === "glacier";
  res.writeHead(status, { "Content-Type": json ? "application/json" : "application/xml" });
  res.end(json ? JSON.stringify({ code, message, type: "Client" })
               : `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`);
}

// The AWS date "20261217T180916Z" as a Date.
function amzDate(text) {
  const m = /^(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z$/.exec(text || "");
  return m ? new Date(Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6])) : null;
}

// Why the request's signature is wrong, or null when it is right.
async function check(req) {
  const auth = req.headers.authorization || "";
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return ["AccessDenied", "no Signature V4 authorization"];
  const [, key, , region, service, signedHeaders, signature] = m;
  if (key !== accessKey) return ["InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records."];
  const signed = signedHeaders.split(";");
  if (mode === "s3" && !signed.includes("x-amz-content-sha256")) {
    return ["MissingContentSha256", "x-amz-content-sha256 is not signed"];
  }
  if (mode === "glacier" && !signed.includes("x-amz-glacier-version")) {
    return ["MissingGlacierVersion", "x-amz-glacier-version is not signed"];
  }
  const date = amzDate(req.headers["x-amz-date"]);
  if (!date) return ["AccessDenied", "no x-amz-date"];
  const url = new URL(req.url, "http://" + req.headers.host);
  const query = {};
  for (const [k, v] of url.searchParams) query[k] = v;
  const headers = {};
  for (const h of signed) headers[h] = req.headers[h];
  const signer = new SignatureV4({
    credentials: { accessKeyId: accessKey, secretAccessKey: secretKey },
    region, service, sha256: Sha256, uriEscapePath: service !== "s3",
    // Exactly the headers the client signed: none added.
    applyChecksum: false,
  });
  const request = {
    method: req.method, protocol: "http:", hostname: url.hostname,
    port: url.port ? +url.port : undefined, path: url.pathname, query, headers,
  };
  const signedRequest = await signer.sign(request, { signingDate: date });
  const expected = /Signature=([0-9a-f]{64})/.exec(signedRequest.headers.authorization)[1];
  if (expected !== signature) {
    return ["SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided. Check your key and signing method."];
  }
  return null;
}

async function answer(req, res) {
  const body = [];
  for await (const chunk of req) body.push(chunk);
  let wrong;
  try {
    wrong = await check(req);
  } catch (e) {
    wrong = ["InternalError", String(e)];
  }
  if (wrong) return refuse(res, 403, wrong[0], wrong[1]);
  if (mode === "glacier") {
    const m = /^\/-\/vaults\/([^/?]+)$/.exec(new URL(req.url, "http://x").pathname);
    if (!m || decodeURIComponent(m[1]) !== target) {
      return refuse(res, 404, "ResourceNotFoundException", "Vault not found");
    }
    res.writeHead(200, { "Content-Type": "application/json" });
    return res.end(JSON.stringify({ VaultName: target, NumberOfArchives: 0, SizeInBytes: 0 }));
  }
  // Passed on unsigned: s3rver would refuse any key but its own.
  const headers = { ...req.headers };
  delete headers.authorization;
  const upstream = http.request(
    { host: "127.0.0.1", port: +target, method: req.method, path: req.url, headers },
    (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
  upstream.on("error", (e) => refuse(res, 502, "BadGateway", String(e)));
  upstream.end(Buffer.concat(body));
}

const server = process.env.GATE_CERT
  ? https.createServer({ cert: fs.readFileSync(process.env.GATE_CERT),
                         key: fs.readFileSync(process.env.GATE_KEY) }, answer)
  : http.createServer(answer);
server.listen(+port, "127.0.0.1", () => console.log("ready"));
