// Test helpers of the updater: temporary folders, a throw-away CA and minisign keys made with
// the system's tools, and the loopback HTTPS server.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Sets up a self-contained update world on the local machine: files in a temporary folder,
// certificates and signatures made by running openssl and minisign, and a Node process that serves
// them over HTTPS. The pieces build on each other, so a TempDir must exist first and outlive the
// rest, and a TestCa must be complete before a LoopbackServer starts with its key and certificate.
// Afterwards the test and the server process talk through two files: routes go out as JSON, and
// logged requests come back as one JSON value per line.
extern char** environ;

namespace quorva::updater::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

inline std::string base64(const std::string& data) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Whole groups of three bytes become four characters; the one or two bytes left over are padded
  // below. So 4 bytes give 4 characters from the first three and then 2 characters plus "==" from
  // the last.
  for (; i + 2 < data.size(); i += 3) {
    unsigned n = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += chars[(n >> k) & 63];
  }
  if (i + 1 == data.size()) {
    unsigned n = (unsigned char)data[i] << 16;
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    unsigned n = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
    out += chars[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // mutable buffer and the path is read from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "quorva-updater-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs a command line of fixed, quoted-free words; throws when it fails.
inline void run(const std::string& command) {
  // With input from /dev/null a tool that prompts reads end of file instead of hanging the test.
  // Its output is discarded, so a failure shows the command but not the tool's message.
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

// A minisign key pair without a password.
struct SigningKey {
  fs::path pub, sec;
  SigningKey(const fs::path& dir, const std::string& name)
      : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    run("minisign -G -W -p " + pub.string() + " -s " + sec.string());
  }
  // What the build carries: the Base64 text of the public key file.
  std::string config_text() const { return base64(read_file(pub)); }
  // The .minisig file text for `file`; legacy signs the file itself, not its hash. The trusted
  // comment names the release the tests publish unless told otherwise.
  std::string sign(
      const fs::path& file, bool legacy = false,
      const std::string& trusted = "timestamp:1764578400\tfile:Quorva.AppImage\tversion:1.0.4") const {
    fs::path sig = file.string() + ".minisig";
    // The shell's printf receives the trusted comment as its format inside single quotes, so the
    // text must hold no single quote and no percent sign.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec.string() + " -m " + file.string() +
        " -x " + sig.string() + " -t \"$(printf '" + trusted + "')\"");
    return read_file(sig);
  }
};

// A certificate authority and a server certificate for 127.0.0.1, valid for a day or two.
struct TestCa {
  fs::path ca, key, cert;
  explicit TestCa(const fs::path& dir)
      : ca(dir / "ca.pem"), key(dir / "server.key"), cert(dir / "server.pem") {
    std::string d = dir.string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + ca.string() +
        " -days 2 -subj /CN=quorva-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req" + ec + "-keyout " + key.string() + " -out " + d + "/server.csr -subj /CN=127.0.0.1");
    // Clients match an IP address against the subjectAltName entries, so the common name alone
    // would not identify 127.0.0.1.
    write_file(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run("openssl x509 -req -in " + d + "/server.csr -CA " + ca.string() + " -CAkey " + d +
        "/ca.key -CAcreateserial -days 2 -out " + cert.string() + " -extfile " + d + "/ext.cnf");
  }
};

// The Node server of server.mjs on 127.0.0.1, with its tunnelling proxy; stopped when this goes.
class LoopbackServer {
 public:
  LoopbackServer(const TestCa& ca, const fs::path& dir)
      : routes_(dir / "routes.json"), log_(dir / "requests.log") {
    // Both files exist before the process starts, so requests() finds an empty log rather than
    // none.
    write_file(routes_, "{}");
    write_file(log_, "");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child drops the parent's pipe ends. If it kept the write end of its own input, it would
    // not see end of file when the parent closes stdin_.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{"node",
                                  QUORVA_UPDATER_TEST_SERVER,
                                  ca.key.string(),
                                  ca.cert.string(),
                                  routes_.string(),
                                  log_.string(),
                                  "120"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent's copy of the write end is closed, a child that dies early ends the read
    // loop with end of file.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    if (rc != 0) throw std::runtime_error("cannot start node");
    // The server announces itself with one line. The 10000 ms limit applies to each wait for a
    // byte, not to the whole line.
    pollfd p{out[0], POLLIN, 0};
    std::string line;
    char c;
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.empty()) throw std::runtime_error("the test server did not start");
    // The line holds two numbers: "40001 40002" gives port_ 40001 and proxy_port_ 40002.
    size_t space = line.find(' ');
    port_ = std::stoi(line.substr(0, space));
    proxy_port_ = std::stoi(line.substr(space + 1));
  }
  ~LoopbackServer() {
    close(stdin_);
    kill(pid_, SIGTERM);
    // Waiting reaps the child, so no zombie process remains and the server is gone before its
    // folder is deleted.
    waitpid(pid_, nullptr, 0);
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
  // The whole table is replaced, so a route missing from the new value is gone.
  void set_routes(const nlohmann::json& routes) const { write_file(routes_, routes.dump()); }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(log_));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  fs::path routes_, log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  int proxy_port_ = 0;
};

}  // namespace quorva::updater::testing
