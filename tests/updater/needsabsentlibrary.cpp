// A complete program that cannot run where it is copied to: it needs a
// shared library that lies only in the build folder, and it carries no run
// path to it. Started, it passes exec and dies in the dynamic loader, as an
// updater does that needs a runtime library the player lacks.

int kyvAbsentLibraryAnswer();

int main()
{
    return kyvAbsentLibraryAnswer();
}
