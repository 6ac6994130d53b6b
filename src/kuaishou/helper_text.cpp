#include "kuaishou/helper.h"
