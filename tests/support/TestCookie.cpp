#include "TestCookie.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr size_t kCookieBytes = 16;

// One entry of an authority file: the family, then the address, the display number, the
// method's name and its data, each after its length in two bytes, high first.
std::string Entry(const std::string& cookie) {
    std::string entry = "\xff\xff";  // FamilyWild: any address
    for (const std::string& field :
         {std::string(), std::string(), std::string("MIT-MAGIC-COOKIE-1"), cookie}) {
        entry += char(field.size() >> 8);
        entry += char(field.size() & 0xff);
        entry += field;
    }
    return entry;
}

class CookieFolder {
public:
    CookieFolder() : fOwner(getpid()) {
        char folder[] = "/tmp/glimmerpane-test-cookie.XXXXXX";
        if (mkdtemp(folder) == nullptr)
            throw std::runtime_error("can not make a folder for the tests' cookie");
        fFolder = folder;
        fPath = fFolder + "/xauthority";
        std::string cookie(kCookieBytes, '\0');
        if (getrandom(cookie.data(), cookie.size(), 0) != ssize_t(cookie.size()))
            throw std::runtime_error("can not draw a cookie");
        const std::string entry = Entry(cookie);
        int fd = open(fPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written =
            fd >= 0 && write(fd, entry.data(), entry.size()) == ssize_t(entry.size());
        if (fd >= 0)
            close(fd);
        if (!written)
            throw std::runtime_error("can not write the tests' cookie to " + fPath);
    }
    ~CookieFolder() {
        // A forked child that exits normally leaves the file to the process that made it.
        if (getpid() != fOwner)
            return;
        unlink(fPath.c_str());
        rmdir(fFolder.c_str());
    }
    CookieFolder(const CookieFolder&) = delete;
    CookieFolder& operator=(const CookieFolder&) = delete;

    const std::string& Path() const { return fPath; }

private:
    pid_t fOwner;
    std::string fFolder;
    std::string fPath;
};

}  // namespace

const std::string& TestCookieFile() {
    static const CookieFolder folder;
    return folder.Path();
}

std::vector<std::string> WithTestCookie(std::vector<std::string> environment) {
    for (const std::string& entry : environment) {
        // A home of the run's own is where it finds its cookie: ~/.Xauthority.
        if (entry.compare(0, 11, "XAUTHORITY=") == 0 || entry.compare(0, 5, "HOME=") == 0)
            return environment;
    }
    environment.push_back("XAUTHORITY=" + TestCookieFile());
    return environment;
}
