// Must not compile with the same folders: the modes stay behind the front doors.
#include "watermark/robust/RobustTask.h"
