// A shared library that is built but never installed beside the program that
// needs it (see needsabsentlibrary.cpp).

int kyvAbsentLibraryAnswer()
{
    return 0;
}
