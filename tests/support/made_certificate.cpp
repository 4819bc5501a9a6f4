/*
 * Builds a P-256 key and a certificate signed with that same key, and returns both as PEM text
 * without touching the disk. The fields and the name extension go in first and the signature last,
 * because it covers them all. A failed check throws through require_openssl, and the owning
 * pointers free what was made so far.
 */
#include "support/made_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tw::test {
namespace {

template <class T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

void require_openssl(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("cannot make the test certificate: ") + step);
}

std::string pem_text(const std::function<int(BIO*)>& write) {
  OpenSslPtr<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  require_openssl(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  // The data pointer leads into the BIO's own buffer, so the text is copied out by its length
  // before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

MadeCertificate make_loopback_certificate() {
  OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  require_openssl(key != nullptr, "key");
  OpenSslPtr<X509, X509_free> cert(X509_new());
  // X.509 versions count from zero: 2 means version 3, which extensions need.
  require_openssl(cert && X509_set_version(cert.get(), 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  require_openssl(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  require_openssl(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free> names(
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"));
  // The certificate takes a copy of the extension, so `names` still frees its own.
  require_openssl(names && X509_add_ext(cert.get(), names.get(), -1) == 1, "names");
  // Success returns the signature's size, not 1, hence the test for more than 0.
  require_openssl(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");
  return {pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); }),
          pem_text([&](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

}  // namespace tw::test
