// The signing scheme of OAD images in one include: the signed message
// (signedMessage.hpp), keys and ECDSA (ecdsa.hpp) and the finishing step
// (finishing.hpp).
#pragma once

#include "keysource/ecdsa.hpp"
#include "oadimage/finishing.hpp"
#include "oadimage/signedMessage.hpp"
