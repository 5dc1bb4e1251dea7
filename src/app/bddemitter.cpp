/*
 * Returns the single relay, a function-local static built on the first call.
 */
#include "app/bddemitter.h"

BddEmitter *BddEmitter::instance()
{
    static BddEmitter emitter;
    return &emitter;
}
