#!/bin/sh
# A signer program for `oadtool sign IMAGE --key PUB.pem --signer kms-sign.sh
# --signer-arg KEYREF`: oadtool writes the 32-byte SHA-256 digest of the
# image's signed message to its standard input and reads the signature (DER
# here; 64 bytes r||s also do) from its standard output. Its standard error
# reaches the terminal, and a status other than 0 stops oadtool with the image
# untouched.
#
# The openssl command line stands in for the key service: in a pipeline,
# replace that one line with the service's own command that signs a digest
# (ECDSA P-256, SHA-256), for example a cloud KMS "sign" call given the digest
# and asked for the DER signature.
set -eu
key=${1:?usage: kms-sign.sh KEYREF (here: a PEM private key file)}
exec openssl pkeyutl -sign -inkey "$key"
