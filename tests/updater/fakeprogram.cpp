// A complete program of this machine that the server hands out in place of
// the launcher or the updater, and that cannot serve the player. What it does
// is named by the last line of its own file (bytes after the end of an ELF
// file are ignored by the loader), so one build serves every case:
//   "mode: exits"         takes the folder's lock as a launcher does, ends with 1
//   "mode: crashes"       takes the lock, crashes a second later
//   "mode: hangs"         never ends, without touching anything

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string ownMode()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    path[length] = '\0';
    FILE *self = std::fopen(path, "rb");
    if (!self)
        return {};
    char tail[128] = {};
    std::fseek(self, -long(sizeof tail - 1), SEEK_END);
    const size_t read = std::fread(tail, 1, sizeof tail - 1, self);
    std::fclose(self);
    const std::string text(tail, read);
    const size_t mode = text.rfind("mode: ");
    return mode == std::string::npos ? std::string() : text.substr(mode + 6, text.find('\n', mode) - mode - 6);
}

// The lock file beside the program, locked and written as the launcher does;
// the descriptor stays open until the process ends.
void takeFolderLock()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    std::string lock(path);
    lock = lock.substr(0, lock.rfind('/') + 1) + "Kyv-Launcher.lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
        return;
    const std::string record = std::to_string(getpid()) + "\nLauncher\nhost\n";
    if (ftruncate(fd, 0) == 0 && pwrite(fd, record.data(), record.size(), 0) < 0)
        return;
}

} // namespace

int main()
{
    const std::string mode = ownMode();
    if (mode == "exits") {
        takeFolderLock();
        return 1;
    }
    if (mode == "crashes") {
        takeFolderLock();
        sleep(1);
        std::raise(SIGSEGV);
    }
    if (mode == "hangs") {
        for (;;)
            pause();
    }
    std::fprintf(stderr, "no mode\n");
    return 2;
}
