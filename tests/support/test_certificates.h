#pragma once
// A certificate authority made for one test run with openssl, and the
// server certificates a secure client must tell apart: one for the right
// name (localhost and 127.0.0.1), one for another name, an expired one,
// and one that signs itself. Files live in the folder given to make().
#include <string>

struct CertificatePair {
  std::string certificate;  // PEM file paths
  std::string key;
};

struct TestCertificates {
  // False when openssl is missing or fails.
  bool make(const std::string& dir);
  std::string authority;  // the authority's certificate (for CA_File)
  CertificatePair good, other_name, expired, self_signed;
};
