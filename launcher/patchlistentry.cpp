#include "patchlistentry.h"
