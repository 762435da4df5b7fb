/*
 * Creates a throwaway certificate authority and issues server certificates from it, using OpenSSL
 * and holding every key and certificate only as PEM text between calls. The constructor makes a
 * P-256 key and a self-signed CA certificate, then writes the CA PEM into a fresh temporary
 * directory. issue() parses the CA key and certificate back from PEM for each call, then builds
 * and signs a leaf carrying serverAuth and the given names. Any OpenSSL step that fails throws
 * std::runtime_error. The destructor removes the directory.
 */
#include "support/test_pki.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orvo::test {
namespace {

// The certificate starts one hour in the past, so a clock slightly behind still accepts it. It
// lasts 172800 seconds (two days) from now.
constexpr long VALID_FROM_SECONDS_AGO = 3600;
constexpr long VALID_FOR_SECONDS = 2 * 24 * 3600;

// Overloads let each unique_ptr alias free its OpenSSL type with the matching free function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test PKI: ") + what); }

// For OpenSSL calls that report success as exactly 1.
void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// Copies the whole contents of a memory BIO. BIO_get_mem_data gives the length, and the data is
// not NUL-terminated.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase write the key unencrypted, so read_key needs no password.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "key PEM");
  return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert), "certificate PEM");
  return bio_text(bio.get());
}

KeyPtr read_key(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) fail("reading the CA key");
  return key;
}

CertPtr read_cert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) fail("reading the CA certificate");
  return cert;
}

// The context names both issuer and subject, so "hash" and "keyid:always" can be worked out from
// their keys. The subject's public key must already be set.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) fail("certificate extension");
  check(X509_add_ext(cert, extension, -1), "adding an extension");
  X509_EXTENSION_free(extension);
}

CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name) {
  CertPtr cert(X509_new());
  // The value is zero-based, so 2 means X.509 v3, which extensions need.
  check(X509_set_version(cert.get(), 2), "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "serial");
  // Clearing the top bit keeps the 16-byte serial a positive DER integer with no leading zero
  // byte.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -VALID_FROM_SECONDS_AGO);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), VALID_FOR_SECONDS);
  check(X509_set_pubkey(cert.get(), key), "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("orvo-core tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

bool is_ip_literal(const std::string& name) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  return !ec;
}

std::string make_temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvo-pki-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the buffer must be writable. It fails by
  // returning null.
  if (::mkdtemp(pattern.data()) == nullptr) fail("temporary directory");
  return pattern;
}

}  // namespace

TestPki::TestPki() : directory_(make_temp_directory()) {
  KeyPtr key = new_key();
  CertPtr cert = new_certificate(key.get(), "orvo-core test CA");
  // Issuer equal to subject makes the CA self-signed.
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())), "issuer");
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signing the CA");
  ca_pem_ = cert_pem(cert.get());
  ca_key_pem_ = key_pem(key.get());
  ca_file_ = directory_ + "/ca.pem";
  // The file holds the same PEM that ca_pem() returns.
  std::ofstream(ca_file_) << ca_pem_;
}

TestPki::~TestPki() {
  std::error_code ignored;
  // Errors are ignored, so the destructor never throws.
  std::filesystem::remove_all(directory_, ignored);
}

ServerCredentials TestPki::issue(const std::vector<std::string>& names) const {
  KeyPtr ca_key = read_key(ca_key_pem_);
  CertPtr ca_cert = read_cert(ca_pem_);
  KeyPtr key = new_key();
  // The CN is the first name, or "unnamed" when there are none. With no names, no alternative-name
  // extension is added.
  CertPtr cert = new_certificate(key.get(), names.empty() ? std::string("unnamed") : names.front());
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get())), "issuer");
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca_cert.get(), NID_subject_key_identifier, "hash");
  // "always" requires the CA's subject key identifier, which the constructor adds.
  add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) {
    std::string alternative_names;
    for (const std::string& name : names) {
      if (!alternative_names.empty()) alternative_names += ",";
      alternative_names += (is_ip_literal(name) ? "IP:" : "DNS:") + name;
    }
    add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, alternative_names);
  }
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) fail("signing a server certificate");
  return ServerCredentials{cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace orvo::test
