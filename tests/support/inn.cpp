/*
 * Sets up a private news server in a temporary folder, runs it on a free loopback port and posts
 * articles to it. start() writes the configuration and the group lists, gives the tree to the news
 * user when run as root, builds the history index and only then launches innd. post() speaks NNTP
 * over a connection of its own and needs a server that has started. stop() kills the server and
 * removes the tree.
 */
#include "support/inn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/nginx.h"
#include "support/server_process.h"

namespace {

constexpr const char* INN_BIN = "/usr/lib/news/bin";
constexpr const char* SETPRIV = "/usr/bin/setpriv";

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The INN program `name` with its arguments, run as news when we are root,
// with the configuration of `dir`.
ServerLaunch inn_launch(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
  ServerLaunch launch;
  // setpriv runs what follows it as another user, so its arguments must come before the program's
  // path.
  if (::geteuid() == 0) launch.argv = {SETPRIV, "--reuid", "news", "--regid", "news", "--clear-groups"};
  launch.argv.push_back(std::string(INN_BIN) + "/" + name);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.extra_env = {"INNCONF=" + dir + "/etc/inn.conf"};
  launch.output = dir + "/log/" + name + ".out";
  return launch;
}

// The port appears twice: innd listens on it, and nnrpd uses it to hand posted articles back to
// innd. All paths that the server writes to lie under dir, while the programs come from the
// installed package.
std::string inn_conf(const std::string& dir, int port) {
  std::string p = std::to_string(port);
  std::string text =
      "domain: tarvo.test\n"
      "pathhost: tarvo.test\n"
      "fromhost: tarvo.test\n"
      "server: 127.0.0.1\n"
      "bindaddress: 127.0.0.1\n"
      "port: " + p + "\n"
      "nnrpdpostport: " + p + "\n"
      "organization: \"Tarvo tests\"\n"
      "ovmethod: tradindexed\n"
      "hismethod: hisv6\n"
      "enableoverview: true\n"
      "mta: \"/bin/true\"\n"
      "pgpverify: false\n"
      "docancels: none\n"
      "checkincludedtext: false\n"
      // Other engineers' builds load the machine; readers are never sent away.
      "nnrpdloadlimit: 0\n"
      "pathnews: /usr/lib/news\n"
      "pathbin: /usr/lib/news/bin\n"
      "pathcontrol: /usr/lib/news/bin/control\n"
      "pathfilter: /usr/lib/news/bin/filter\n";
  // Each name makes both the key and the folder, as in "pathetc: DIR/etc". start() makes the same
  // folders, so a name added here must be added there too.
  for (const char* name : {"etc", "db", "run", "log", "http", "tmp"})
    text += std::string("path") + name + ": " + dir + "/" + name + "\n";
  for (const char* name : {"articles", "overview", "outgoing", "incoming", "archive"})
    text += std::string("path") + name + ": " + dir + "/spool/" + name + "\n";
  return text + "pathspool: " + dir + "/spool\n";
}

void chown_tree(const std::string& dir) {
  passwd* news = ::getpwnam("news");
  if (!news) return;
  std::error_code ec;
  ::chown(dir.c_str(), news->pw_uid, news->pw_gid);
  // lchown changes a link itself and not the file it points to, so nothing outside the tree
  // changes owner.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
    ::lchown(entry.path().c_str(), news->pw_uid, news->pw_gid);
}

// One reader connection for posting, with generous time-outs.
struct Reader {
  int fd = -1;
  // Bytes received after the last line returned. One recv can bring several lines or part of one,
  // so the rest waits here for the next call.
  std::string pending;
  ~Reader() {
    if (fd >= 0) ::close(fd);
  }
  bool open(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // A server that stays silent for 30 seconds makes recv fail, so the test goes on to report an
    // error and does not hang.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  bool send(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      // The kernel may take only part of the text, so the loop sends the rest. MSG_NOSIGNAL turns
      // a closed connection into an error return, where SIGPIPE would end the test program.
      ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }
  // Returns one line without its CR LF. An empty string also stands for a time-out, an error or a
  // closed connection; the callers look for a reply code, so they treat all of these as failure.
  std::string line() {
    for (;;) {
      size_t end = pending.find("\r\n");
      if (end != std::string::npos) {
        std::string got = pending.substr(0, end);
        pending.erase(0, end + 2);
        return got;
      }
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return "";
      pending.append(buf, size_t(n));
    }
  }
};

}  // namespace

bool InnServer::start(const std::vector<InnGroup>& groups) {
  if (::access((std::string(INN_BIN) + "/innd").c_str(), X_OK) != 0) return false;
  if (::geteuid() == 0 && ::access(SETPRIV, X_OK) != 0) return false;
  dir_ = make_test_dir("tarvo-inn", 0755);
  if (dir_.empty()) return false;
  for (const char* sub : {"etc", "db", "run", "log", "http", "tmp", "spool/articles", "spool/overview",
                          "spool/outgoing", "spool/incoming", "spool/archive"})
    std::filesystem::create_directories(dir_ + "/" + sub);
  port_ = free_loopback_port();
  if (port_ <= 0) return false;
  write_file(dir_ + "/etc/inn.conf", inn_conf(dir_, port_));
  write_file(dir_ + "/etc/newsfeeds", "ME:*::\n");
  // No feeding peers: every connection is a reader's, handed to nnrpd.
  write_file(dir_ + "/etc/incoming.conf", "\n");
  write_file(dir_ + "/etc/readers.conf",
             "auth \"local\" {\n  hosts: \"127.0.0.1, localhost\"\n  default: \"<tester>\"\n}\n"
             "access \"local\" {\n  users: \"*\"\n  newsgroups: \"*\"\n  access: RPA\n}\n");
  write_file(dir_ + "/etc/storage.conf", "method tradspool {\n  newsgroups: *\n  class: 0\n}\n");
  // Each line gives a group's highest and lowest article numbers and a flag. High 0 with low 1
  // means an empty group; "n" refuses local posting and "y" allows it, so the test's groups take
  // articles.
  std::string active = "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
                       "junk 0000000000 0000000001 n\n";
  std::string descriptions;
  for (const InnGroup& g : groups) {
    active += g.name + " 0000000000 0000000001 y\n";
    descriptions += g.name + "\t" + g.description + "\n";
  }
  write_file(dir_ + "/db/active", active);
  write_file(dir_ + "/db/newsgroups", descriptions);
  write_file(dir_ + "/db/active.times", "");
  write_file(dir_ + "/db/history", "");
  // This has to follow the last file written and come before the first program runs as news, which
  // could not write to folders owned by root.
  if (::geteuid() == 0) chown_tree(dir_);
  // makedbz builds the index of the history file that innd opens at its start, so it is waited for
  // and must exit with 0 before innd is launched.
  pid_t made = launch_server(inn_launch(dir_, "makedbz", {"-i", "-o"}));
  int status = 0;
  if (made <= 0 || ::waitpid(made, &status, 0) != made || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "makedbz failed:\n%s\n", read_text_file(dir_ + "/log/makedbz.out").c_str());
    stop();
    return false;
  }
  ServerLaunch innd = inn_launch(dir_, "innd", {"-f"});
  // makedbz listens on nothing and got no ports; innd is launched with the one it will serve.
  innd.ports = {port_};
  pid_ = launch_server(innd);
  return pid_ > 0;
}

void InnServer::stop() {
  // Nothing in the temporary tree needs an orderly shutdown, and innd takes
  // its time over one: the server and its readers go at once.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  stop_server(pid_);
  remove_test_dir(dir_);
}

std::string InnServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Stops at the first refusal, and the articles accepted before it stay on the server. The greeting
// must be 200, as 201 means that posting is not allowed.
bool InnServer::post(const std::vector<std::string>& articles) {
  Reader reader;
  if (!reader.open(port_) || reader.line().rfind("200", 0) != 0) return false;
  for (const std::string& article : articles) {
    if (!reader.send("POST\r\n") || reader.line().rfind("340", 0) != 0) return false;
    std::string wire;
    std::istringstream lines(article);
    // Articles are given with plain newlines, and each line goes out with CR LF. A line that
    // starts with a dot gets a second one, so ".sig" is sent as "..sig", because a dot alone on a
    // line ends the article.
    for (std::string l; std::getline(lines, l);) wire += (l.rfind(".", 0) == 0 ? "." : "") + l + "\r\n";
    std::string answer;
    // 340 only invited the article; 240 says that it was taken. The answer is kept so that the
    // message can show the server's reason.
    if (!reader.send(wire + ".\r\n") || (answer = reader.line()).rfind("240", 0) != 0) {
      fprintf(stderr, "the news server refused an article: %s\n", answer.c_str());
      return false;
    }
  }
  reader.send("QUIT\r\n");
  return true;
}
