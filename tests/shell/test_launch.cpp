/*
 * Checks how addresses and command lines turn into running helper programs. The tests set up a
 * preference or a registry file, call the launching code, and then read back what a small recorder
 * script wrote about its folder and arguments. The helper runs as a separate process, so its
 * output is polled for, while failures are read from the pending error text. Preferences, the
 * registry file and the profile cache are shared by the whole process, so the fixture resets them
 * around each test.
 */
#include "shell/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/prefs.h"
#include "load/protocol.h"
#include "load/request.h"
#include "core/url.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "support/platform_env.h"

namespace {

// A helper that writes its folder and then each argument, NUL-terminated,
// to `out`, so a test sees exactly where one argument ends.
std::string make_recorder(const std::string& dir, const std::string& out) {
  std::string path = dir + "recorder.sh";
  std::ofstream f(path);
  // The script fills a ".tmp" file and then renames it. The rename happens in one step within a
  // folder, so a polling test sees either no file or the complete one.
  f << "#!/bin/sh\n{ printf '%s\\0' \"$(pwd)\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
    << out << ".tmp'\nmv '" << out << ".tmp' '" << out << "'\n";
  // Closing flushes the script, and it has to come before the launch because Linux refuses to
  // execute a file that is still open for writing.
  f.close();
  chmod(path.c_str(), 0755);
  return path;
}

// Waits for the recorder's output; the folder first, then the arguments.
std::vector<std::string> recorded(const std::string& out, int ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string data;
  // The file's appearance is the signal that the helper ran. On a timeout `data` stays empty and
  // so does the result, which is why callers assert the size before they index.
  while (std::chrono::steady_clock::now() < until) {
    if (file_read_all(out, data)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Each NUL ends one part, so "/tmp/d\0-h\0" gives "/tmp/d" and "-h". Two NULs in a row give an
  // empty argument, which is kept.
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\0') {
      parts.push_back(data.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Gives each test a fresh folder with a recorder in it, no helpers and no registry. The tests tell
// their own errors from earlier ones by the length of the pending text, which is noted in
// `errors_before`.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    dir = test_temp_dir();
    out = dir + "args.out";
    recorder = make_recorder(dir, out);
    prefs.helper_telnet.clear();
    prefs.helper_ftp.clear();
    file_delete(registry_file_path());
    // The profile code caches what it reads, so deleting the registry file is not enough by
    // itself.
    profile_forget_cache();
    errors_before = pending_error_text().size();
  }
  void TearDown() override {
    file_delete(registry_file_path());
    profile_forget_cache();
    prefs.helper_telnet.clear();
    prefs.helper_ftp.clear();
  }
  // Cuts off what was pending at the last mark. The text must not have become shorter since then,
  // because substr throws when the start lies past the end. Tests move the mark forward to look at
  // one call alone.
  std::string new_errors() const { return pending_error_text().substr(errors_before); }
  void write_registry(const std::string& text) {
    ASSERT_TRUE(file_write_all(registry_file_path(), text));
    profile_forget_cache();
  }
  // Runs the link through remote_login_link the way a load would. `target` lives on this stack
  // frame and is only lent to the request, so it is detached before request_free.
  int32_t follow(const std::string& address) {
    TargetUrl target;
    target.address = address;
    target.first_address = address;
    Request* request = request_new();
    request->target = &target;
    int32_t result = remote_login_link(request, nullptr);
    request->target = nullptr;
    request_free(request);
    return result;
  }

  std::string dir, out, recorder;
  size_t errors_before = 0;
};

TEST_F(Launch, TelnetUserWithBlanksAndShellCharactersIsOneArgument) {
  prefs.helper_telnet = recorder + " -h %s -u %s";
  // The name holds a blank and characters that a shell would act on. If one interpreted the line,
  // `touch pwned` would leave a file behind or the name would arrive in pieces.
  const std::string user = "gu est;$(touch pwned)&&`id`|'\"*";
  EXPECT_EQ(follow("telnet://" + user + "@h.example/"), LOAD_DONE);
  std::vector<std::string> args = recorded(out);
  // Five parts are the folder and the four arguments -h, the host, -u and the user.
  ASSERT_EQ(args.size(), 5u) << new_errors();
  EXPECT_EQ(args[1], "-h");
  EXPECT_EQ(args[2], "h.example");
  EXPECT_EQ(args[3], "-u");
  EXPECT_EQ(args[4], user);
  // args[0] is the folder the helper ran in, which is where a relative `touch` would have put its
  // file.
  EXPECT_FALSE(file_exists(args[0] + "/pwned"));
  EXPECT_EQ(new_errors(), "");
}

TEST_F(Launch, TelnetWithoutHelperTellsTheUser) {
  EXPECT_EQ(follow("telnet://guest@h"), LOAD_DONE);
  EXPECT_NE(new_errors().find("connect to 'h'.  Then log in as 'guest'."), std::string::npos) << new_errors();

  // The mark is moved so that the "log in" check below does not find the first message, which did
  // name a user. A port in the address stays part of the host shown.
  errors_before = pending_error_text().size();
  EXPECT_EQ(follow("rlogin://h2:23/"), LOAD_DONE);
  EXPECT_NE(new_errors().find("connect to 'h2:23'."), std::string::npos) << new_errors();
  EXPECT_EQ(new_errors().find("log in"), std::string::npos);
}

TEST_F(Launch, RemoteLoginRefusesDownloads) {
  TargetUrl target;
  target.address = "telnet://h/";
  Request* request = request_new();
  request->target = &target;
  // The pointer does not refer to a real Stream, so remote_login_link has to refuse before it uses
  // the sink. The test clears it again before request_free for the same reason.
  Stream* some_sink = reinterpret_cast<Stream*>(request);  // only its presence matters
  request->sink = some_sink;
  EXPECT_EQ(remote_login_link(request, nullptr), LOAD_REMOTE_LOGIN_NO_DATA);
  request->sink = nullptr;
  request->target = nullptr;
  request_free(request);
  EXPECT_EQ(new_errors(), "");
}

// Each bad template goes through both layers. command_from_template names the exact reason and
// leaves `args` empty, and run_command_template returns -1 with a message. A host that starts with
// '-' is refused because the helper could take it for an option.
TEST_F(Launch, HalfFormedTemplatesAreRefused) {
  struct Case {
    std::string tmpl;
    std::string host;
    CommandTemplateResult expected;
  };
  const Case cases[] = {
      {recorder + " %s", "h", COMMAND_BAD_TEMPLATE},           // one place, two values
      {recorder + " %s %s %s", "h", COMMAND_BAD_TEMPLATE},     // three places
      {recorder + " %d %s", "h", COMMAND_BAD_TEMPLATE},        // not a text place
      {recorder + " %s %s%", "h", COMMAND_BAD_TEMPLATE},       // a dangling '%'
      {recorder + " %s %s", std::string(300, 'h'), COMMAND_TOO_LONG},
      {recorder + " %s %s", "-oProxyCommand=x", COMMAND_OPTION_VALUE},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    EXPECT_EQ(command_from_template(c.tmpl.c_str(), {c.host, "u"}, REMOTE_LOGIN_COMMAND_MAX, &args, nullptr),
              c.expected)
        << c.tmpl;
    EXPECT_TRUE(args.empty());
    errors_before = pending_error_text().size();
    EXPECT_EQ(run_command_template(c.tmpl.c_str(), {c.host, "u"}, REMOTE_LOGIN_COMMAND_MAX), -1);
    EXPECT_NE(new_errors().find("Could not execute command (error "), std::string::npos) << c.tmpl;
  }
  // A helper started by mistake would need a moment to write its file, so the check for its
  // absence waits first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(file_exists(out));
}

TEST_F(Launch, TemplateFillsWithinWords) {
  std::vector<std::string> args;
  std::string text;
  // The template is split into words before the values go in, so "a b" stays inside the one
  // argument "--to=a b" and an empty value still makes an argument of its own. "%%" becomes a
  // single '%'. The limit of 0 does not refuse this text.
  ASSERT_EQ(command_from_template("\"/opt/my tools/t\" --to=%s 100%% %s", {"a b", ""}, 0, &args, &text),
            COMMAND_OK);
  EXPECT_EQ(args, (std::vector<std::string>{"/opt/my tools/t", "--to=a b", "100%", ""}));
  EXPECT_EQ(text, "\"/opt/my tools/t\" --to=a b 100% ");
  // Exactly at the size limit (263 characters and the NUL) still fits.
  std::string value(263 - std::string("x ").size(), 'v');
  // The value is 261 characters long: with "x " that makes 263, and the NUL brings it to 264. One
  // more 'v' needs 265 and is refused.
  EXPECT_EQ(command_from_template("x %s", {value}, 264, &args, &text), COMMAND_OK);
  EXPECT_EQ(command_from_template("x %s", {value + "v"}, 264, &args, &text), COMMAND_TOO_LONG);
}

TEST_F(Launch, CommandLineRunsInTheProgramsFolder) {
  std::string line = recorder + " one \"two words\"";
  EXPECT_EQ(run_command_line(line.c_str()), 0);
  std::vector<std::string> args = recorded(out);
  ASSERT_EQ(args.size(), 3u);
  // pwd prints no trailing slash while `dir` ends in one, hence the added "/".
  EXPECT_EQ(args[0] + "/", dir);
  EXPECT_EQ(args[1], "one");
  EXPECT_EQ(args[2], "two words");
}

TEST_F(Launch, CommandThatCannotStartIsReported) {
  EXPECT_EQ(run_command_line("/nonexistent/tarvo-helper x"), -1);
  // Error 2 is ENOENT, no such file, and the message repeats the whole command line. The blank
  // line further down has no program to start and must fail in the same visible way.
  EXPECT_NE(new_errors().find("Could not execute command (error 2): /nonexistent/tarvo-helper x"),
            std::string::npos)
      << new_errors();
  errors_before = pending_error_text().size();
  EXPECT_EQ(run_command_line("   "), -1);
  EXPECT_NE(new_errors().find("Could not execute command"), std::string::npos);
}

TEST_F(Launch, RegisteredFtpProgramGetsTheAddressAsOneArgument) {
  // The section is named by URL_APPLICATIONS_KEY and the value by the scheme. The program stands
  // there without a place for the address, which arrives as the single argument after it.
  write_registry("[" + std::string(URL_APPLICATIONS_KEY) + "]\nFtp=" + recorder + "\n");
  EXPECT_EQ(launch_registered_url_application("ftp://h/a b;c", nullptr), 1);
  std::vector<std::string> args = recorded(out);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "ftp://h/a b;c");
}

TEST_F(Launch, NoProgramMeansTheBrowserLoadsIt) {
  // No registry file and no helper: the suite's own program is not there.
  EXPECT_EQ(launch_registered_url_application("ftp://h/f", nullptr), 0);
  EXPECT_EQ(launch_registered_url_application("TELNET://h", nullptr), 0);
  // Other schemes and addresses without "://" are never handed over.
  prefs.helper_ftp = recorder;
  // With the helper set, an ftp address would now be handed over, so the 0 here comes from the
  // scheme, and the 0 below from the missing "://".
  EXPECT_EQ(launch_registered_url_application("http://h/", nullptr), 0);
  EXPECT_EQ(launch_registered_url_application("ftp:h", nullptr), 0);
  EXPECT_EQ(new_errors(), "");
}

TEST_F(Launch, RegistryRules) {
  prefs.helper_ftp = recorder;
  // The key exists but has no Ftp value: no program at all.
  write_registry("[" + std::string(URL_APPLICATIONS_KEY) + "]\nTelnet=x\n");
  // A key without a value for the scheme is a decision in itself: it wins over the helper that the
  // preferences name.
  EXPECT_EQ(launch_registered_url_application("ftp://h/f", nullptr), 0);
  // An empty value falls back to the helper of the preferences.
  write_registry("[" + std::string(URL_APPLICATIONS_KEY) + "]\nFtp=\n");
  // The scheme matches in any case, yet the address reaches the helper exactly as it was written.
  EXPECT_EQ(launch_registered_url_application("Ftp://h/f", nullptr), 1);
  std::vector<std::string> args = recorded(out);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "Ftp://h/f");
}

TEST_F(Launch, GarbledRegistryMeansNothingRegistered) {
  // The length is given because the text contains a NUL, at which the constructor without a length
  // would stop.
  std::string junk("\xff\xfe[\0\x01=\n]]]=[\n\n=\x80", 16);
  junk += std::string(5000, '[');
  write_registry(junk);
  EXPECT_EQ(launch_registered_url_application("ftp://h/f", nullptr), 0);
  prefs.helper_ftp = recorder;
  // The garbled file holds no usable key, so it counts as no registry at all and the helper from
  // the preferences is used. That differs from a key that exists but lacks the value.
  EXPECT_EQ(launch_registered_url_application("ftp://h/g", nullptr), 1);
  std::vector<std::string> args = recorded(out);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "ftp://h/g");
}

}  // namespace
