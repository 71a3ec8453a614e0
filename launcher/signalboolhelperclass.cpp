/*
 * setTrue and setFalse store the value, then emit changedState and then the signal for the new
 * value, even when the value was already that.
 */
#include "signalboolhelperclass.h"

SignalBoolHelperClass::SignalBoolHelperClass()
    : QObject(nullptr)
{
}

bool SignalBoolHelperClass::getState() const
{
    return state;
}

void SignalBoolHelperClass::setTrue()
{
    state = true;
    emit changedState();
    emit changedToTrue();
}

void SignalBoolHelperClass::setFalse()
{
    state = false;
    emit changedState();
    emit changedToFalse();
}
