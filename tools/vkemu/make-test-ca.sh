#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate signed by it, for the
# emulator's HTTPS side. Nothing it writes is meant to outlive the test run or the demo.
#
#   make-test-ca.sh OUTDIR [HOST...]
#
# OUTDIR gets ca.pem (the authority, what a client trusts), server.pem (the server certificate
# followed by the authority) and server.key. The server certificate names every HOST (default
# id.vk.com api.vk.com) plus localhost and 127.0.0.1. Keys are EC P-256: quick to make.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [HOST...]" >&2; exit 2; }
out=$1
shift
hosts=("$@")
[ ${#hosts[@]} -gt 0 ] || hosts=(id.vk.com api.vk.com)
command -v openssl >/dev/null || { echo "make-test-ca: openssl is missing (Debian package openssl)" >&2; exit 1; }

mkdir -p "$out"
umask 077
work=$(mktemp -d "$out/.make-ca.XXXXXX")
trap 'rm -rf "$work"' EXIT

san="DNS:localhost,IP:127.0.0.1"
for h in "${hosts[@]}"; do
  if [[ "$h" =~ ^[0-9.]+$ ]]; then san="$san,IP:$h"; else san="$san,DNS:$h"; fi
done

openssl ecparam -name prime256v1 -genkey -noout -out "$work/ca.key" 2>/dev/null
openssl req -x509 -new -key "$work/ca.key" -sha256 -days 2 -subj "/CN=Quillbox test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.pem" 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out "$work/server.key" 2>/dev/null
openssl req -new -key "$work/server.key" -subj "/CN=${hosts[0]}" -out "$work/server.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
  "$san" >"$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -sha256 -extfile "$work/ext.cnf" -out "$work/server.crt" 2>/dev/null

# The authority's key is not needed once the server certificate is signed.
cat "$work/server.crt" "$work/ca.pem" >"$out/server.pem"
mv "$work/server.key" "$out/server.key"
cp "$work/ca.pem" "$out/ca.pem"
chmod 644 "$out/ca.pem" "$out/server.pem"
