// A generation-1 library loaded from its file: `main` is found by name and drives the object.
#include <gtest/gtest.h>

#include <vector>

#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace vk {
namespace {

// Loads the fixture library, gets an object record from its main function and drives it through
// the record's dispatcher and process pointers: properties first, then buffers, block size, open,
// one block and close.
TEST(Gen1Library, MainCreatesADescribedObjectThatProcesses) {
  std::string error;
  auto library = host::ModuleLibrary::Load(
      std::string(VK_FIXTURE_DIR).append("/gen1_probe").append(host::ModuleExtension()), error);
  ASSERT_NE(library, nullptr) << error;
  ASSERT_EQ(library->Generation(), 1);

  auto* record = static_cast<Gen1EntryRecord*>(library->Main()(nullptr));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->magic, kDspMagic);
  EXPECT_EQ(record->version, 1);
  Gen1ModuleProperties properties{};
  ASSERT_EQ(record->dispatcher(record, G1_GET_MODULE_PROPERTIES, 0, 0, &properties, 0), 1);
  EXPECT_STREQ(properties.name, "Gen1 Probe");
  PinProperties pin{};
  EXPECT_EQ(record->dispatcher(record, G1_GET_PIN_PROPERTIES, 1, 0, &pin, 0), 1);
  EXPECT_STREQ(pin.name, "Out");

  std::vector<float> in(64, 0.25f), out(64, 0.0f);
  PinProperties described{};
  // A pin's variable holds the address of a float pointer, so storing through it connects a test
  // buffer; both are connected before process runs.
  record->dispatcher(record, G1_GET_PIN_PROPERTIES, 0, 0, &described, 0);
  *static_cast<float**>(described.variable) = in.data();
  *static_cast<float**>(pin.variable) = out.data();
  // 64 matches both vectors' length and the frame count given to process.
  record->dispatcher(record, G1_SET_BLOCK_SIZE, 0, 64, nullptr, 0);
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  record->process(record, 0, 64);
  // The output started at 0, so 0.25 here shows the last frame was written; 0.25 is exact in
  // binary, so plain equality works.
  EXPECT_EQ(out[63], 0.25f);
  EXPECT_EQ(record->dispatcher(record, G1_CLOSE, 0, 0, nullptr, 0), 1);
}

}  // namespace
}  // namespace vk
