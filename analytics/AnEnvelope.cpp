/*
 * Instantiates, through one macro, the definitions for the struct AnEnvelope.h declares.
 */
#include "analytics/AnEnvelope.h"

#include "analytics/wire/AtStructEngine.h"

AT_DEFINE_STRUCT(AnEnvelope)
