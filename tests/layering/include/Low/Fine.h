#pragma once
#include "Low/Sibling.h"
