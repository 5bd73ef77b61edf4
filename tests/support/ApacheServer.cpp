#include "ApacheServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Descriptor.h"
#include "TestCookie.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 10000;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("can not write " + path);
}

std::string Filled(std::string text, const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields) {
        const std::string field = "@" + name + "@";
        for (size_t at = text.find(field); at != std::string::npos;
             at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    }
    std::smatch left;
    if (std::regex_search(text, left, std::regex("@[A-Z_]+@")))
        throw std::runtime_error("the template has a field the test does not fill: " + left.str());
    return text;
}

// The template with its security headers' line made the lines of their file, each indented as
// that line is, as scripts/run and the package's build do.
std::string WithSecurityHeaders(std::string text) {
    const std::string field = "@GLIMMERPANE_SECURITY_HEADERS@";
    const std::string headers = ReadFile(GLIMMERPANE_WEB_DIR "/apache/security-headers.conf");
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
        const size_t line = text.rfind('\n', at) + 1;
        const std::string indent = text.substr(line, at - line);
        std::string indented;
        for (size_t from = 0; from < headers.size();) {
            size_t end = headers.find('\n', from);
            end = end == std::string::npos ? headers.size() : end;
            indented += (from == 0 ? "" : "\n" + indent) + headers.substr(from, end - from);
            from = end + 1;
        }
        text.replace(at, field.size(), indented);
        at += indented.size();
    }
    return text;
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port the kernel has just handed out and taken back; Apache may still lose it to another
// process before it binds, which Start reports.
int FreePort() {
    Descriptor probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (probe.Get() < 0 ||
        bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("can not find a free port");
    return ntohs(address.sin_port);
}

bool IsSocket(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool Accepts(int port) {
    Descriptor client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(port);
    return client.Get() >= 0 &&
           connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Root's server hands the program to www-data; anyone else's runs it as themselves.
std::pair<std::string, std::string> ProgramAccount() {
    if (geteuid() == 0)
        return {"www-data", "www-data"};
    const passwd* user = getpwuid(geteuid());
    const group* group = getgrgid(getegid());
    if (user == nullptr || group == nullptr)
        throw std::runtime_error("can not name the current user and group");
    return {user->pw_name, group->gr_name};
}

// A copy of the tests' cookie that the program's user, and besides this process's user no one,
// can read.
void CopyCookie(const std::string& copy, const std::string& group) {
    fs::copy_file(TestCookieFile(), copy);
    if (geteuid() != 0) {
        fs::permissions(copy, fs::perms(0600));
        return;
    }
    const struct group* entry = getgrnam(group.c_str());
    if (entry == nullptr || chown(copy.c_str(), 0, entry->gr_gid) != 0)
        throw std::runtime_error("can not hand the cookie to the group " + group);
    fs::permissions(copy, fs::perms(0640));
}

// Directories that the program's user can enter and read, whatever the umask.
void MakeReachable(const fs::path& directory) {
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms(0755));
}

// The names scripts/run serves unless GLIMMERPANE_HOSTS says otherwise.
const char* const kDefaultHosts = "localhost|127\\.0\\.0\\.1|\\[::1\\]";

// A server as Debian's apache2 sets up, with its modules and its /cgi-bin/ for every program in
// the CGI directory, and "a2enmod cgid headers allowmethods log_debug" done, around the
// package's snippet with its paths moved into the root, its display made the test's, the
// tests' cookie handed to the program and its runtime folder the server's own.
std::string SystemConfiguration(const std::string& root, int port, const std::string& user,
                                const std::string& group, const std::string& display,
                                const std::string& cookie, const std::string& runtime) {
    std::string snippet = Filled(WithSecurityHeaders(ReadFile(GLIMMERPANE_SNIPPET)),
                                 {{"GLIMMERPANE_FULL_CGI_DIR", root + "/cgi-bin"},
                                  {"GLIMMERPANE_FULL_PAGE_DIR", root + "/htdocs"}});
    const std::string displayLine = "SetEnv DISPLAY :0";
    const size_t at = snippet.find(displayLine);
    if (at == std::string::npos)
        throw std::runtime_error("the snippet sets no " + displayLine);
    snippet.replace(
        at, displayLine.size(),
        "SetEnv DISPLAY \"" + display + "\"\n        SetEnv XAUTHORITY \"" + cookie + "\"");
    // The package's folder is made at boot, for www-data; the directory's SetEnv would win
    // over the server's.
    const std::string runtimeLine = "SetEnv GLIMMERPANE_RUNTIME_DIR /run/glimmerpane-stream";
    const size_t runtimeAt = snippet.find(runtimeLine);
    if (runtimeAt == std::string::npos)
        throw std::runtime_error("the snippet sets no " + runtimeLine);
    snippet.replace(runtimeAt, runtimeLine.size(),
                    "SetEnv GLIMMERPANE_RUNTIME_DIR \"" + runtime + "\"");
    WriteFile(root + "/glimmerpane.conf", snippet);

    std::string config = "ServerRoot \"" + root +
                         "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) +
                         "\nPidFile \"" + root + "/httpd.pid\"\nDefaultRuntimeDir \"" + root +
                         "/run\"\nErrorLog \"" + root + "/error.log\"\nScriptSock \"" + root +
                         "/run/cgid.sock\"\nUser " + user + "\nGroup " + group + "\n";
    for (const char* module :
         {"mpm_event",  "access_compat", "alias",        "auth_basic",  "authn_core", "authn_file",
          "authz_core", "authz_host",    "authz_user",   "autoindex",   "deflate",    "dir",
          "env",        "filter",        "mime",         "negotiation", "reqtimeout", "setenvif",
          "cgid",       "headers",       "allowmethods", "log_debug"})
        config += std::string("LoadModule ") + module + "_module /usr/lib/apache2/modules/mod_" +
                  module + ".so\n";
    config +=
        "TypesConfig /etc/mime.types\nDirectoryIndex index.html\nTraceEnable Off\n"
        "DocumentRoot \"" +
        root +
        "/www\"\n"
        "<Directory />\n    AllowOverride None\n    Require all denied\n</Directory>\n"
        "ScriptAlias /cgi-bin/ \"" +
        root +
        "/cgi-bin/\"\n"
        "<Directory \"" +
        root +
        "/cgi-bin\">\n    Options +ExecCGI\n"
        "    Require all granted\n</Directory>\n"
        "Include \"" +
        root + "/glimmerpane.conf\"\n";
    return config;
}

}  // namespace

ApacheServer::ApacheServer(const std::string& display, Programs programs,
                           Configuration configuration)
    : fConfiguration(configuration) {
    char pattern[] = "/tmp/glimmerpane-apache.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("can not make a directory for Apache");
    fRoot = pattern;
    try {
        // The program and the page are copied in, so that www-data reaches them here whatever
        // the permissions on the way to the build and the source.
        MakeReachable(fRoot);
        MakeReachable(fRoot + "/run");
        MakeReachable(fRoot + "/cgi-bin");
        MakeReachable(fRoot + "/htdocs");
        MakeReachable(fRoot + "/www");
        for (const auto& file : fs::directory_iterator(GLIMMERPANE_WEB_DIR "/page")) {
            fs::path copy = fRoot + "/htdocs/" + file.path().filename().string();
            fs::copy_file(file.path(), copy);
            fs::permissions(copy, fs::perms(0644));
        }
        std::vector<std::pair<std::string, std::string>> copies = {
            {GLIMMERPANE_PROGRAM, "glimmerpane"}};
        if (programs == kSnapshotAndStream)
            copies.push_back({GLIMMERPANE_STREAM_PROGRAM, "glimmerpane-stream"});
        for (const auto& [built, name] : copies) {
            const std::string program = fRoot + "/cgi-bin/" + name;
            fs::copy_file(built, program);
            fs::permissions(program, fs::perms(0755));
        }

        const auto [user, group] = ProgramAccount();
        const std::string cookie = fRoot + "/xauthority";
        CopyCookie(cookie, group);
        const std::string configTemplate =
            WithSecurityHeaders(ReadFile(GLIMMERPANE_WEB_DIR "/apache/httpd.conf.in"));
        // The bounds' slots of this server's runs alone, so that servers of other tests do not
        // count against them. The program makes the directory, as its own.
        fSlots = fRoot + "-slots";
        const std::string slots = "\nSetEnv GLIMMERPANE_RUNTIME_DIR \"" + fSlots + "\"\n";
        for (int attempt = 0; attempt < 5; attempt++) {
            const int port = FreePort();
            WriteFile(fRoot + "/httpd.conf",
                      (configuration == kSystemSnippet
                           ? SystemConfiguration(fRoot, port, user, group, display, cookie, fSlots)
                           : Filled(configTemplate, {{"SERVER_ROOT", fRoot},
                                                     {"PORT", std::to_string(port)},
                                                     {"HOSTS", kDefaultHosts},
                                                     {"USER", user},
                                                     {"GROUP", group},
                                                     {"DISPLAY", display},
                                                     {"XAUTHORITY", cookie}})) +
                          slots);
            if (Start(port))
                return;
        }
        throw std::runtime_error("every free port was taken before Apache could bind it");
    } catch (...) {
        Stop();
        std::error_code ignored;
        fs::remove_all(fRoot, ignored);
        fs::remove_all(fSlots, ignored);
        throw;
    }
}

ApacheServer::~ApacheServer() {
    Stop();
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
    fs::remove_all(fSlots, ignored);
}

void ApacheServer::AddProgram(const std::string& name, const std::string& text) const {
    const std::string program = fRoot + "/cgi-bin/" + name;
    WriteFile(program, text);
    fs::permissions(program, fs::perms(0755));
}

std::string ApacheServer::PagePath() const {
    return fConfiguration == kSystemSnippet ? "/glimmerpane/" : "/";
}

std::string ApacheServer::ErrorLog() const {
    return ReadFile(fRoot + "/startup.log") + ReadFile(fRoot + "/error.log");
}

bool ApacheServer::Start(int port) {
    const std::string config = fRoot + "/httpd.conf";
    const std::string startupLog = fRoot + "/startup.log";
    const std::string pidFile = fRoot + "/httpd.pid";
    Descriptor output(open(startupLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (output.Get() < 0)
        throw std::runtime_error("can not make " + startupLog);
    ChildOptions options;
    options.program = "/usr/sbin/apache2";
    options.argv0 = "apache2";
    options.words = {"-f", config, "-DFOREGROUND"};
    options.inheritEnvironment = true;
    options.output = ChildStream::Given(output.Get());
    options.error = ChildStream::Given(output.Get());
    // Apache stops its workers on SIGTERM, so they go with this process however it ends.
    options.deathSignal = SIGTERM;
    fProcess = std::make_unique<ChildProcess>(options);

    // The pid file comes after the port is bound, so once it names this process the port is
    // this server's and not another's. The workers answer 503 to a CGI request until the CGI
    // daemon listens on its socket (named with the server's pid), which a loaded machine starts
    // later than the port.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fProcess->Wait(0)) {
            fProcess.reset();
            std::string log = ErrorLog();
            if (log.find("Address already in use") != std::string::npos)
                return false;
            throw std::runtime_error("Apache ended at start:\n" + log);
        }
        if (std::atoi(ReadFile(pidFile).c_str()) == fProcess->Pid() && Accepts(port) &&
            IsSocket(fRoot + "/run/cgid.sock." + std::to_string(fProcess->Pid()))) {
            fPort = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string log = ErrorLog();
    Stop();
    throw std::runtime_error("Apache did not start listening:\n" + log);
}

void ApacheServer::Stop() {
    if (fProcess == nullptr)
        return;
    fProcess->Stop(kStopTimeoutMs);
    fProcess.reset();
}
