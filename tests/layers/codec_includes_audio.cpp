// Must not compile: the codec layer sits below the audio gateway.
#include "audio/ManipulasiMP3.h"
