// Certificates for the stand-ins that speak TLS, from an authority made for each run.

import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/**
 * A certificate authority of its own, and a certificate that it signed for `names`: IP addresses
 * as "IP:127.0.0.1", host names as "DNS:example.test".
 */
export function makeCertificates(folder: string, names = ["IP:127.0.0.1"]) {
  const file = (name: string) => join(folder, name);
  const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: "ignore" });
  const key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(
    "req",
    "-x509",
    ...key,
    "-keyout",
    file("ca.key"),
    "-out",
    file("ca.pem"),
    "-days",
    "2",
    "-subj",
    "/CN=Stand-in CA",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign",
  );
  openssl(
    "req",
    ...key,
    "-keyout",
    file("leaf.key"),
    "-out",
    file("leaf.csr"),
    "-subj",
    `/CN=${names[0]!.replace(/^\w+:/, "")}`,
  );
  writeFileSync(
    file("leaf.ext"),
    `subjectAltName=${names.join(",")}\nextendedKeyUsage=serverAuth\n`,
  );
  openssl(
    "x509",
    "-req",
    "-in",
    file("leaf.csr"),
    "-CA",
    file("ca.pem"),
    "-CAkey",
    file("ca.key"),
    "-CAcreateserial",
    "-out",
    file("leaf.pem"),
    "-days",
    "2",
    "-extfile",
    file("leaf.ext"),
  );
  return {
    ca: file("ca.pem"),
    key: readFileSync(file("leaf.key")),
    cert: readFileSync(file("leaf.pem")),
  };
}
