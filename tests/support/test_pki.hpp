#pragma once
// A throwaway certificate authority for tests, made with OpenSSL when a test
// starts: its certificate lies in a fresh temporary directory (point
// SSL_CERT_FILE at ca_file() to trust it) and it issues server certificates
// for any DNS names and IP addresses. The directory goes when the object does.

#include <string>
#include <vector>

namespace orvo::test {

struct ServerCredentials {
  std::string certificate_pem;  // the leaf certificate
  std::string private_key_pem;
};

class TestPki {
 public:
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The CA certificate in PEM, written to a file in directory().
  const std::string& ca_file() const { return ca_file_; }
  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& directory() const { return directory_; }

  // A certificate signed by this CA whose subject alternative names are
  // `names`: IPv4/IPv6 literals become IP entries, everything else DNS entries.
  ServerCredentials issue(const std::vector<std::string>& names) const;

 private:
  std::string directory_;
  std::string ca_file_;
  std::string ca_pem_;
  std::string ca_key_pem_;
};

}  // namespace orvo::test
