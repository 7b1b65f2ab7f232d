#pragma once
// The whole media framework: interfaces, media types, allocators, filter and pin base
// classes, transforms, push sources, position reporting and the registration hooks.
#include "platform/filtergraph/Allocator.h"
#include "platform/filtergraph/AudiblePosition.h"
#include "platform/filtergraph/BaseFilter.h"
#include "platform/filtergraph/Builtins.h"
#include "platform/filtergraph/Interfaces.h"
#include "platform/filtergraph/MediaType.h"
#include "platform/filtergraph/Registration.h"
#include "platform/filtergraph/Source.h"
#include "platform/filtergraph/Stream.h"
#include "platform/filtergraph/TransInPlace.h"
#include "platform/filtergraph/Transform.h"
