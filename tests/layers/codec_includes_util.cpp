// Must not compile: the codec layer sits below Util.
#include "Util/ManipulasiMP3.h"
