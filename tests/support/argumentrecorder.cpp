// Stands in for the updater where a test only needs to know how it was
// started: a program (not a script), so that the launcher takes it for an
// updater. It appends its argument count and arguments, one line per run,
// to "updater-arguments.log" in its own folder.

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char *argv[])
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    std::string record(self, size_t(length));
    record = record.substr(0, record.rfind('/') + 1) + "updater-arguments.log";
    FILE *file = std::fopen(record.c_str(), "a");
    if (!file)
        return 1;
    std::fprintf(file, "%d", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, " %s", argv[i]);
    std::fprintf(file, "\n");
    return std::fclose(file) == 0 ? 0 : 1;
}
