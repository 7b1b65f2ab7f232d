#pragma once
// One deck's engine control as the console calls it: late-bound IDispatch calls by the
// control's dispatch identifiers, nothing else. A call that cannot be made (no control, a
// failing Invoke) gives the value the engine gives when it has no graph: -1 for positions and
// durations, the failure code for states and statuses, 0 for gain and level.
// User-interface thread only.
#include <string>

#include "platform/com/Automation.h"

class TempodeckDeck {
  public:
    TempodeckDeck() = default;
    explicit TempodeckDeck(IDispatch* control) : m_control(control) {}

    IDispatch* Control() const { return m_control.get(); }
    void Release() { m_control.Release(); }

    // SourceFilename put (UTF-8 path).
    HRESULT put_SourceFilename(const std::string& path);
    LONG SetupGraph();
    LONG Play();
    LONG Stop();
    LONG GetDuration();
    LONG GetPosition();
    LONG SetPosition(LONG milliseconds);
    LONG GetState();
    void SetTempoAbsolute(float tempo);
    void SetRateAbsolute(float rate);
    void SetPitchAbsolute(float pitch);
    void SetPitchSemitones(float semitones);
    float get_Gain();
    void put_Gain(float gain);
    double get_StreamLevel();

  private:
    // Invokes `id` with `args` (first argument first); the result goes to `result` when given.
    HRESULT Call(DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result);
    // As Call, with the result coerced to `type` into `value` (left empty on a failure).
    HRESULT CallAs(DISPID id, WORD flags, VARIANT* args, UINT count, VARTYPE type, VARIANT* value);
    // What a long result reads as when the call fails: its code (statuses and states), or -1
    // (positions and durations, the engine's "none").
    enum class Failure { Code, None };
    LONG CallLong(DISPID id, VARIANT* args, UINT count, Failure failure);
    void CallFloat(DISPID id, float value);

    CComPtr<IDispatch> m_control;
};

// Creates one engine control by its ProgID and initialises it as a new control (its persisted
// values at their defaults). Null when the class is not registered or cannot be created.
CComPtr<IDispatch> CreateTempodeckControl();
