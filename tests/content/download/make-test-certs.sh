#!/bin/sh
# Makes, in folder $1, a certificate authority that the download tests trust (ca.pem),
# server certificates for 127.0.0.1 signed by it (good.pem) and for another name
# (wrongname.pem), and a self-signed one for 127.0.0.1 that nobody trusts (selfsigned.pem).
set -eu
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -key ca.key -out ca.pem -days 2 -subj "/CN=Download Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
sign() {  # name subjectAltName
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
sign good IP:127.0.0.1
sign wrongname DNS:elsewhere.test
key selfsigned.key
openssl req -x509 -key selfsigned.key -out selfsigned.pem -days 2 -subj "/CN=127.0.0.1" \
  -addext subjectAltName=IP:127.0.0.1 2>/dev/null
