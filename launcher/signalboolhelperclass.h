#ifndef SIGNALBOOLHELPERCLASS_H
#define SIGNALBOOLHELPERCLASS_H

#include <QObject>

// A completion flag. Every assignment is announced, also one that does not
// change the value, so that a step listening to the flag runs on each of them.
class SignalBoolHelperClass : public QObject
{
    Q_OBJECT

public:
    SignalBoolHelperClass();

    bool getState() const;

signals:
    void changedState();
    void changedToFalse();
    void changedToTrue();

public slots:
    void setTrue();
    void setFalse();

private:
    bool state = false;
};

#endif
