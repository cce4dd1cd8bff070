#pragma once

#include <JUX/defines.h>
