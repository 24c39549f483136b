// A certificate authority and server certificates made afresh for a test run,
// so that HTTPS tests need no files from outside and no system trust.
#pragma once

#include <string>

namespace quorvane::testing {

struct TestCertificates {
  std::string ca_pem;               // the authority's certificate
  std::string server_key_pem;       // the key of both server certificates
  std::string loopback_cert_pem;    // names 127.0.0.1 and localhost
  std::string other_host_cert_pem;  // names only other.example
  std::string unrelated_ca_pem;     // an authority that signed neither
};

// Makes a new authority and two server certificates signed by it, and a
// second authority, all valid from an hour ago for a day. Throws
// std::runtime_error if OpenSSL fails.
TestCertificates make_test_certificates();

}  // namespace quorvane::testing
