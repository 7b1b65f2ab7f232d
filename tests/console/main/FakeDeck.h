/*
 * Plays the engine's part in memory: Invoke notes each call, then answers it from public fields
 * that a test sets beforehand or reads afterwards. The path put through SourceFilename picks the
 * scripted setup result and duration, and a SetupGraph that answers 0 sets `hasGraph`, on which
 * transport, position, duration, state and level depend. Nothing advances by itself: a track moves
 * on or stops only when a call or the test changes `position` or `state`.
 */
#pragma once
// An engine control stand-in for the window tests: answers the dispatch identifiers the console
// calls, as the engine answers them (-1 for the position 0 and without a graph, a failure state
// without a graph, the gain kept across builds), and records every call.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/control/TempodeckIds.h"
#include "platform/com/Automation.h"
#include "platform/com/SimpleObject.h"

class FakeDeck : public IDispatch {
  public:
    struct Call {
        DISPID id;
        double number;     // the numeric argument, 0 when none
        std::string text;  // the string argument
    };

    std::vector<Call> calls;
    // The path last put; SetupGraph and GetDuration look it up in the maps below.
    std::string source;
    bool hasGraph = false;
    // 0 is stopped, 2 is playing.
    LONG state = 0;
    LONG position = 0;
    float gain = 1.0f;
    double pitch = 1.0;  // the one pitch that both pitch calls set, the later replacing the earlier
    double level = 0.5;
    LONG defaultDuration = 200000;
    std::map<std::string, LONG> durations;     // per source path
    std::map<std::string, LONG> setupResults;  // per source path; 0 when missing

    // The calls of `id`, in order.
    std::vector<Call> CallsOf(DISPID id) const {
        std::vector<Call> found;
        for (const Call& call : calls)
            if (call.id == id) found.push_back(call);
        return found;
    }
    std::size_t CountOf(DISPID id) const { return CallsOf(id).size(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return AnswerInterfaces<IDispatch>(this, riid, ppv); }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }  // the test owns the object
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // With no names to look up, callers have to use the numeric identifiers.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        Call call{id, 0, {}};
        if (params && params->cArgs > 0) {
            // Automation passes arguments in reverse, so the last element of rgvarg is the first
            // argument.
            const VARIANT& first = params->rgvarg[params->cArgs - 1];
            switch (first.vt) {
                case VT_R4:
                    call.number = first.fltVal;
                    break;
                case VT_R8:
                    call.number = first.dblVal;
                    break;
                case VT_I4:
                    call.number = first.lVal;
                    break;
                case VT_I2:
                    call.number = first.iVal;
                    break;
                case VT_BSTR:
                    call.text = SysStringToUtf8(first.bstrVal);
                    break;
                // An argument of another type leaves number 0 and text empty, but the call is
                // still recorded.
                default:
                    break;
            }
        }
        // Recorded before the switch, so refused and failing calls count as well.
        calls.push_back(call);
        // Answers through `result`, which may be null. The call itself returns S_OK even for a
        // value such as E_FAIL: the failure travels in the value, not in the HRESULT.
        auto giveLong = [result](LONG value) {
            if (result) {
                VariantInit(result);
                result->vt = VT_I4;
                result->lVal = value;
            }
            return S_OK;
        };
        using namespace TempodeckDispid;
        switch (id) {
            case SourceFilename:
                if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;
                source = call.text;
                return S_OK;
            case SetupGraph: {
                auto found = setupResults.find(source);
                LONG code = found == setupResults.end() ? 0 : found->second;
                // A failed build also drops an earlier graph. State and position restart either
                // way, while gain and pitch are left as they were.
                hasGraph = code == 0;
                state = 0;
                position = 0;
                return giveLong(code);
            }
            case Play:
                if (!hasGraph) return giveLong(E_FAIL);
                state = 2;
                return giveLong(0);
            case Stop:
                if (!hasGraph) return giveLong(E_FAIL);
                state = 0;
                return giveLong(0);
            case GetDuration: {
                if (!hasGraph) return giveLong(-1);
                auto found = durations.find(source);
                return giveLong(found == durations.end() ? defaultDuration : found->second);
            }
            case GetPosition:
                // A deck moved to 0 reads back as -1, the same as one without a graph; 1 is the
                // lowest position that reads back as itself.
                return giveLong(!hasGraph || position == 0 ? -1 : position);
            case SetPosition:
                if (!hasGraph) return giveLong(E_FAIL);
                position = static_cast<LONG>(call.number);
                return giveLong(0);
            case GetState:
                return giveLong(hasGraph ? state : E_FAIL);
            case Gain:
                if (flags & DISPATCH_PROPERTYPUT) {
                    gain = static_cast<float>(call.number);
                    return S_OK;
                }
                if (result) {
                    VariantInit(result);
                    result->vt = VT_R4;
                    result->fltVal = gain;
                }
                return S_OK;
            case StreamLevel:
                if (result) {
                    VariantInit(result);
                    result->vt = VT_R8;
                    result->dblVal = hasGraph ? level : 0.0;
                }
                return S_OK;
            case SetPitchAbsolute:
                pitch = call.number;
                return S_OK;
            case SetPitchSemitones:
                // Twelve semitones double the pitch: 12 gives 2.0, 0 gives 1.0 and -12 gives 0.5.
                pitch = std::pow(2.0, call.number / 12.0);
                return S_OK;
            // Rate and tempo leave their trace only in `calls`.
            case SetRateAbsolute:
            case SetTempoAbsolute:
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

  private:
    // Starts at 1 for the test's own reference. The count is only returned; reaching 0 deletes
    // nothing.
    ULONG m_refs = 1;
};
