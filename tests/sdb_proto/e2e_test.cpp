#include "proto_fixture.h"
