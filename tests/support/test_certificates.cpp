/*
 * Fills a folder with keys and certificates by running openssl once per step. The authority comes
 * first, then the small database that "openssl ca" works from, then three certificates signed with
 * both, and last the self-signed one. Later steps read files that earlier ones wrote, so the order
 * matters and the first failure ends the work with false.
 */
#include "support/test_certificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <vector>

extern char** environ;

namespace {

// Runs openssl, found through PATH, and waits for it. args[0] is only the name the program sees as
// its own. A crash or a signal counts as failure, like a non-zero exit status.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn is
  // done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With an empty input, a question from openssl meets end of file instead of holding up the test.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// -nodes leaves the key without a passphrase, so neither openssl nor a server has to ask for one.
const std::vector<std::string> NEW_EC_KEY = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

bool TestCertificates::make(const std::string& dir) {
  std::string d = dir.back() == '/' ? dir : dir + "/";
  authority = d + "ca.pem";
  std::string ca_key = d + "ca.key";
  if (!run(join(join({"openssl", "req", "-x509"}, NEW_EC_KEY),
                {"-keyout", ca_key, "-out", authority, "-days", "3650", "-subj", "/CN=Tarvo Test Authority", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})))
    return false;
  // The authority signs with explicit dates through "openssl ca", which
  // can also make a certificate whose time is over.
  write(d + "index.txt", "");
  // The number is hexadecimal and openssl moves it on after each signing: 1000, 1001, 1002.
  write(d + "serial", "1000\n");
  // unique_subject=no is needed because "good" and "expired" have the same subject. With
  // copy_extensions=none the alternative names come from the .ext file, not from the request.
  write(d + "ca.cnf",
        "[ca]\ndefault_ca=test\n[test]\ndatabase=" + d + "index.txt\nserial=" + d + "serial\nnew_certs_dir=" + d +
            "\ndefault_md=sha256\npolicy=any\nunique_subject=no\ncopy_extensions=none\n[any]\ncommonName=supplied\n");
  auto signed_pair = [&](const std::string& name, const std::string& common_name, const std::string& alt_names,
                         const std::string& start, const std::string& end, CertificatePair& out) {
    out.certificate = d + name + ".pem";
    out.key = d + name + ".key";
    std::string csr = d + name + ".csr", ext = d + name + ".ext";
    write(ext, "subjectAltName=" + alt_names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    return run(join(join({"openssl", "req"}, NEW_EC_KEY), {"-keyout", out.key, "-out", csr, "-subj", "/CN=" + common_name})) &&
           run({"openssl", "ca", "-batch", "-notext", "-config", d + "ca.cnf", "-cert", authority, "-keyfile", ca_key,
                "-in", csr, "-out", out.certificate, "-startdate", start, "-enddate", end, "-extfile", ext});
  };
  const std::string right_names = "DNS:localhost,IP:127.0.0.1";
  // "expired" has the names and start of "good" and differs in its end, so a client that refuses
  // only this one has looked at the time.
  if (!signed_pair("good", "localhost", right_names, "20200101000000Z", "20991231000000Z", good) ||
      !signed_pair("other", "other.example", "DNS:other.example", "20200101000000Z", "20991231000000Z", other_name) ||
      !signed_pair("expired", "localhost", right_names, "20200101000000Z", "20200201000000Z", expired))
    return false;
  self_signed = {d + "self.pem", d + "self.key"};
  return run(join(join({"openssl", "req", "-x509"}, NEW_EC_KEY),
                  {"-keyout", self_signed.key, "-out", self_signed.certificate, "-days", "3650", "-subj", "/CN=localhost",
                   "-addext", "subjectAltName=" + right_names}));
}
