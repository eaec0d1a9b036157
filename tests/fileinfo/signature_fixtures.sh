#!/usr/bin/env bash
# signature_fixtures.sh OUT [CATALOG_MAKER]: a throw-away test CA and signed PE32 files for the
# signature tests. Keys are made fresh on every run; nothing here is ever committed.
# With CATALOG_MAKER, catalogs listing the unsigned image are written too; with "bench" as the
# second argument only the 32 MiB signed image for the benchmark is made.
set -euo pipefail
out=$1
maker=${2:-}
mkdir -p "$out"
cd "$out"
work=ca
rm -rf "$work"
mkdir -p "$work/issued"

quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

cat >"$work/ext.cnf" <<'CNF'
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ca]
default_ca = fixture_ca
[fixture_ca]
database = ca/index.txt
new_certs_dir = ca/issued
serial = ca/serial
default_md = sha256
policy = any_policy
unique_subject = no
email_in_dn = no
[any_policy]
commonName = optional
organizationName = optional
organizationalUnitName = optional
CNF
: >"$work/index.txt"
echo 1000 >"$work/serial"

# Every certificate is valid from 2019 on, so that a 2020 timestamp finds its whole chain valid.
valid_from=20190101000000Z
valid_to=20391231000000Z

request() {
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$work/$1.csr" -subj "$2" -utf8 \
    -config "$work/ext.cnf"
}
# root NAME SUBJECT: a self-signed CA.
root() {
  request "$1" "$2"
  quiet openssl ca -batch -selfsign -config "$work/ext.cnf" -keyfile "$1.key" -in "$work/$1.csr" -out "$1.pem" \
    -extfile "$work/ext.cnf" -extensions ca_ext -notext -utf8 -startdate "$valid_from" -enddate "$valid_to"
}
# issue NAME SUBJECT ISSUER EXT [START END]: a certificate signed by ISSUER, valid START..END
# (YYYYMMDDHHMMSSZ).
issue() {
  local name=$1 subject=$2 issuer=$3 ext=$4 start=${5:-$valid_from} end=${6:-$valid_to}
  request "$name" "$subject"
  quiet openssl ca -batch -config "$work/ext.cnf" -cert "$issuer.pem" -keyfile "$issuer.key" -in "$work/$name.csr" \
    -out "$name.pem" -extfile "$work/ext.cnf" -extensions "$ext" -notext -utf8 -startdate "$start" -enddate "$end"
}
# sign IN OUT DIGEST CERTS KEY [extra osslsigncode options...]
sign() {
  local in=$1 signed=$2 digest=$3 certs=$4 key=$5
  shift 5
  rm -f "$signed"
  quiet osslsigncode sign -h "$digest" -certs "$certs" -key "$key" -n "Fixture" "$@" -in "$in" -out "$signed"
}

cat >"$work/hello.c" <<'C'
#include <stdio.h>
int main(void) { puts("fixture"); return 0; }
C
quiet i686-w64-mingw32-gcc -O1 -s -o unsigned.exe "$work/hello.c"

root root "/CN=Fixture Root CA/O=Fixture Trust"
issue inter "/CN=Fixture Code Signing CA/O=Fixture Trust" root ca_ext
issue leaf "/CN=Fixture Publisher/O=Fixture Software" inter leaf_ext
cat leaf.pem inter.pem >"$work/chain2.pem"

if [ "$maker" = bench ]; then
  head -c $((32 * 1024 * 1024)) /dev/urandom >"$work/overlay.bin"
  cat unsigned.exe "$work/overlay.bin" >"$work/big.exe"
  sign "$work/big.exe" big-signed.exe sha256 "$work/chain2.pem" leaf.key
  cp root.pem codesign-roots.pem
  exit 0
fi

issue tsa "/CN=Fixture Time Stamping/O=Fixture Trust" inter tsa_ext
issue expired "/CN=Fixture Expired Publisher" inter leaf_ext 20200101000000Z 20210101000000Z
issue inter2 "/CN=Fixture Second Level CA" inter ca_ext
issue leaf4 "/CN=Fixture Deep Publisher" inter2 leaf_ext
issue nocn "/O=Fixture Nameless Org/OU=Fixture Unit" inter leaf_ext
issue unicode "/CN=Fixture Éditeur 署名者" inter leaf_ext
root other "/CN=Fixture Other Root"
issue otherleaf "/CN=Fixture Other Publisher" other leaf_ext

cp root.pem codesign-roots.pem
cat leaf.pem inter.pem root.pem >"$work/chain3.pem"
cat tsa.pem inter.pem >"$work/tsa-chain.pem"

sign unsigned.exe trusted-sha1.exe sha1 "$work/chain2.pem" leaf.key
for digest in md5 sha256 sha384 sha512; do
  sign unsigned.exe "trusted-$digest.exe" "$digest" "$work/chain2.pem" leaf.key
done
sign unsigned.exe root-in-pkcs7.exe sha256 "$work/chain3.pem" leaf.key
sign unsigned.exe other-root.exe sha256 otherleaf.pem otherleaf.key
cp trusted-sha256.exe tampered.exe
# One byte of the code, well before the certificate table.
printf '\x90' | dd of=tampered.exe bs=1 seek=1100 conv=notrunc status=none
cat expired.pem inter.pem >"$work/expired-chain.pem"
sign unsigned.exe expired.exe sha256 "$work/expired-chain.pem" expired.key -time 1590000000
sign unsigned.exe expired-timestamped.exe sha256 "$work/expired-chain.pem" expired.key -time 1590000000 \
  -TSA-certs "$work/tsa-chain.pem" -TSA-key tsa.key -TSA-time 1590000000
sign unsigned.exe wrong-usage.exe sha256 "$work/tsa-chain.pem" tsa.key
cat leaf4.pem inter2.pem inter.pem >"$work/chain4.pem"
sign unsigned.exe four-chain.exe sha256 "$work/chain4.pem" leaf4.key
cat nocn.pem inter.pem >"$work/nocn-chain.pem"
sign unsigned.exe no-cn.exe sha256 "$work/nocn-chain.pem" nocn.key
cat unicode.pem inter.pem >"$work/unicode-chain.pem"
sign unsigned.exe unicode-cn.exe sha256 "$work/unicode-chain.pem" unicode.key

if [ -n "$maker" ]; then
  rm -rf catalogs
  mkdir -p catalogs
  # Sorted by name the bad catalog comes first: its signer's root is not in the catalog bundle.
  quiet "$maker" unsigned.exe otherleaf.pem otherleaf.key otherleaf.pem catalogs/a-untrusted.cat
  quiet "$maker" unsigned.exe leaf.pem leaf.key "$work/chain2.pem" catalogs/b-trusted.cat
  cp root.pem catalog-roots.pem
fi
