// A DSP object's handle on one of its pins: number, data type, status and the host calls about it.
#pragma once

#include <cstdint>

#include "framework/contract.h"

namespace vk {

class SEModuleCore;

class SEPin {
 public:
  SEPin() = default;
  virtual ~SEPin() = default;
  SEPin(const SEPin&) = delete;
  SEPin& operator=(const SEPin&) = delete;

  // Binds the pin. Without a variable the pin's own storage serves as one, set up by data type: zero for
  // DT_ENUM, DT_BOOL, DT_FLOAT and DT_INT, the host's buffer address for DT_FSAMPLE (host request 7),
  // none for the other types. [open]
  void Init(SEModuleCore* module, int32_t index, int32_t datatype, void* variable);
  // Generation 1 binds without fallback storage.
  void InitWithoutStorage(SEModuleCore* module, int32_t index, int32_t datatype, void* variable);

  int32_t Index() const { return m_index; }
  int32_t Status() const { return m_status; }
  int32_t DataType() const { return m_datatype; }
  void* Variable() const { return m_variable; }

  // Announces this output's status at time_stamp (host request 0); answers the host's result.
  intptr_t TransmitStatus(int32_t time_stamp, int32_t status);
  // Sends a value at time_stamp (host request 4); no module uses it.
  intptr_t TransmitValue(int32_t time_stamp, int32_t value);
  // True when the host says the pin is connected (host request 1); no module uses it.
  bool IsConnected();
  // DT_FSAMPLE only: the sample of this pin's buffer at the current sample clock.
  float ValueAtClock();

  // Runs for an EV_PIN_STATUS event: stores the status, runs the module's OnPlugStateChange, and turns
  // ST_CHANGED into ST_STATIC afterwards.
  void SetStatus(int32_t status);
  // Generation 1: stores the status and the event's value into the variable by data type, then as
  // SetStatus.
  void SetValue(int32_t status, int32_t value);

 private:
  union Storage {
    int16_t enum_value;
    uint8_t bool_value;
    int32_t int_value;
    float float_value;
    float* buffer;
  };

  void* m_variable = nullptr;
  SEModuleCore* m_module = nullptr;
  int32_t m_index = 0;
  int32_t m_status = ST_STATIC;
  int32_t m_datatype = DT_FLOAT;
  Storage m_storage{};
};

}  // namespace vk
