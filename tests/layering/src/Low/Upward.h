#pragma once
#include <vector>
#include "Sibling.h"
#include "High/Top.h"
#include "Low/Sibling.h"
