/*
 * Makes, in memory, the keys and certificates that TLS tests need, and returns them as PEM text.
 * One authority signs two server certificates that share a key, one for loopback names and one for
 * another host; a second authority signs neither of them. Each certificate is filled in, given its
 * extensions and signed last, then encoded through a memory BIO. An OpenSSL step that fails throws
 * through check, and the unique_ptr owners free what was made so far.
 */
#include "tests/support/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace quorvane::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct SignatureDeleter {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// `what` goes into the exception text, so it names the step that failed.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Builds an extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context
// lets values be computed from the certificates: "hash" reads the subject's public key and "keyid"
// the issuer's key identifier, so both must be set beforehand.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension =
      X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, value);
  // X509_add_ext appends a copy, at -1 the end, so the original is still ours to free.
  check(X509_add_ext(cert, extension, -1) == 1, "adding an extension");
  X509_EXTENSION_free(extension);
}

// Whether both numbers of the certificate's ECDSA signature, r and s, fill
// all 32 bytes. Wine's certificate chain check refuses a signature whose r or
// s is shorter (CERT_TRUST_IS_NOT_SIGNATURE_VALID, error mask 0x8), which
// about one signature in 128 is.
bool full_width_signature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets this local one and
  // not the certificate's own.
  const unsigned char* der = signature->data;
  std::unique_ptr<ECDSA_SIG, SignatureDeleter> pair(
      d2i_ECDSA_SIG(nullptr, &der, signature->length));
  check(pair != nullptr, "reading the signature");
  // BN_num_bytes leaves out leading zero bytes: a number whose top byte is 0 counts as 31 or less.
  return BN_num_bytes(ECDSA_SIG_get0_r(pair.get())) == 32 &&
         BN_num_bytes(ECDSA_SIG_get0_s(pair.get())) == 32;
}

// A certificate for `subject_key` named `common_name`, signed by `issuer`
// with `issuer_key`, or by itself when `issuer` is null.
Cert new_certificate(EVP_PKEY* subject_key, const char* common_name,
                     X509* issuer, EVP_PKEY* issuer_key, long serial,
                     const char* alt_names) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Versions count from zero, so 2 means X.509 version 3, the one that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1,
        "serial");
  // Seconds relative to now: valid from one hour ago until one day ahead, 25 hours in all. The
  // hour back tolerates a clock that runs slightly behind.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr,
        "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr,
        "not after");
  check(X509_set_pubkey(cert.get(), subject_key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(
      X509_NAME_add_entry_by_txt(
          name, "CN", MBSTRING_ASC,
          reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1,
      "subject");
  // A self-signed certificate is its own issuer. Its subject has to be filled in by now, because
  // the issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1,
        "issuer");
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Without an issuer this is an authority, allowed to sign certificates, and alt_names is not
  // used. Otherwise it is a server certificate, and alt_names must be given.
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints,
                  "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage,
                  "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage,
                  "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
  }
  // ECDSA signs with a fresh random number each time; sign again until both
  // halves of the signature need all 32 bytes (see full_width_signature).
  do {
    // The signature covers the fields and extensions above, so a change made after this would
    // invalidate it. X509_sign returns the signature's length, or 0 on failure.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  } while (!full_width_signature(cert.get()));
  return cert;
}

// `write` gets the BIO and returns 1 on success, as the PEM_write_bio functions do.
template <typename Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  // The BIO owns the data, which has no terminating zero; it is copied by length before the BIO is
  // freed.
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

TestCertificates make_test_certificates() {
  // The authority comes first, since the server certificates take their issuer name and key
  // identifier from it. Serial numbers differ because an issuer must not use one twice.
  Key ca_key = new_key();
  Cert ca = new_certificate(ca_key.get(), "quorvane test authority", nullptr,
                            ca_key.get(), 1, nullptr);
  Key server_key = new_key();
  // 127.0.0.1 as a DNS name too: some TLS libraries (curl's Schannel)
  // compare an address only with DNS names.
  Cert loopback =
      new_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2,
                      "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost");
  // The same server key with a name that does not match loopback, so a client that trusts the
  // authority can still fail on the host name.
  Cert other = new_certificate(server_key.get(), "other.example", ca.get(),
                               ca_key.get(), 3, "DNS:other.example");

  // A client that trusts just this authority finds no chain to either server certificate.
  Key unrelated_key = new_key();
  Cert unrelated =
      new_certificate(unrelated_key.get(), "quorvane unrelated authority",
                      nullptr, unrelated_key.get(), 4, nullptr);

  TestCertificates result;
  result.ca_pem =
      to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  result.loopback_cert_pem =
      to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, loopback.get()); });
  result.other_host_cert_pem =
      to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, other.get()); });
  result.unrelated_ca_pem = to_pem(
      [&](BIO* bio) { return PEM_write_bio_X509(bio, unrelated.get()); });
  result.server_key_pem = to_pem([&](BIO* bio) {
    // A null cipher leaves the key unencrypted, so a server can load it without a password.
    return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0,
                                    nullptr, nullptr);
  });
  return result;
}

}  // namespace quorvane::testing
