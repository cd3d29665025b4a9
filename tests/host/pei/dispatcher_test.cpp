// The dispatcher: which modules run, in which order, what holds them back, and how dispatch
// ends.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/hob_list.h"
#include "tests/host/pei/early_machine.h"

namespace {

using early_test::Depex;
using early_test::EarlyMachine;
using early_test::ModuleName;
using early_test::Op;
using early_test::PpiName;
using early_test::Push;

EFI_GUID g_ppi_names[8];
EFI_PEI_PPI_DESCRIPTOR g_ppis[8];

// A behaviour that installs PPI n.
early_test::Behaviour Installs(uint32_t n) {
  g_ppi_names[n] = PpiName(n);
  g_ppis[n] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &g_ppi_names[n],
               nullptr};
  return [n](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
    return (*services)->InstallPpi(services, &g_ppis[n]);
  };
}

EFI_STATUS Nothing(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) { return EFI_SUCCESS; }

TEST(Dispatcher, ModulesRunInVolumeOrderAndLaterPassesTakeTheWaitingOnes) {
  EarlyMachine machine;
  machine.AddModule(1, Nothing, Depex({Push(PpiName(2)), Push(PpiName(3)), Op(EFI_DEP_AND)}));
  machine.AddModule(2, Installs(2));
  machine.AddModule(3, Nothing, Depex({Push(PpiName(4)), Op(EFI_DEP_NOT)}));
  machine.AddModule(4, Installs(3), Depex({Op(EFI_DEP_TRUE)}));
  machine.AddModule(5, Nothing, Depex({Push(PpiName(6))}));  // never installed
  machine.Start();
  machine.Run();
  EXPECT_TRUE(machine.HandedOver());
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{2, 3, 4, 1}));
  EXPECT_TRUE(machine.Logged("early module Module1 starts"));
  EXPECT_FALSE(machine.Logged("early module Module5 starts"));
}

TEST(Dispatcher, ExpressionsThatAreNotForThisPhaseOrMalformedNeverHold) {
  const EFI_GUID installed = PpiName(0);
  const std::vector<image::Bytes> never = {
      Depex({Op(EFI_DEP_BEFORE)}),
      Depex({Push(installed), Op(EFI_DEP_SOR)}),
      Depex({Push(installed), Push(installed)}),  // two values at END
      {EFI_DEP_PUSH, 1, 2, 3},                    // runs off its section
      Depex({Op(EFI_DEP_AND)}),                   // too few operands
      Depex({Push(installed), Op(0x42)}),
  };
  EarlyMachine machine;
  machine.AddModule(0, Installs(0));
  for (uint32_t n = 0; n < never.size(); ++n) machine.AddModule(10 + n, Nothing, never[n]);
  image::Bytes deep;
  for (int i = 0; i < 64; ++i) image::Append(deep, Push(installed));
  for (int i = 0; i < 63; ++i) deep.push_back(EFI_DEP_AND);
  deep.push_back(EFI_DEP_END);
  machine.AddModule(20, Nothing, deep);  // the deepest stack there is
  image::Bytes deeper = Push(installed);
  deeper.insert(deeper.end(), deep.begin(), deep.end() - 1);
  deeper.push_back(EFI_DEP_AND);
  deeper.push_back(EFI_DEP_END);
  machine.AddModule(21, Nothing, deeper);  // one push too many
  machine.Start();
  machine.Run();
  EXPECT_TRUE(machine.HandedOver());
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{0, 20}));
}

TEST(Dispatcher, TheAprioriFileGoesFirstInItsOrderWithoutExpressions) {
  EarlyMachine machine;
  machine.AddModule(1, Nothing);
  machine.AddModule(2, Nothing, Depex({Push(PpiName(7))}));  // waits for nothing that comes
  machine.AddModule(3, Nothing);
  image::Bytes names;
  for (const EFI_GUID& name : {ModuleName(3), ModuleName(9), ModuleName(2), ModuleName(3)}) {
    image::Append(names, name);
  }
  machine.AddFile(early_test::FileOf(PEI_APRIORI_FILE_NAME_GUID, EFI_FV_FILETYPE_FREEFORM,
                                     {early_test::SectionOf(EFI_SECTION_RAW, names)}));
  machine.Start();
  machine.Run();
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{3, 2, 1}));
}

std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> g_codes;

EFI_STATUS EFIAPI RecordCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE type,
                             EFI_STATUS_CODE_VALUE value, UINT32, const EFI_GUID*,
                             const EFI_STATUS_CODE_DATA*) {
  g_codes.emplace_back(type, value);
  return EFI_SUCCESS;
}

TEST(Dispatcher, WithoutADxeLoaderTheFoundationReportsAndStops) {
  auto& codes = g_codes;
  codes.clear();
  static EFI_PEI_PROGRESS_CODE_PPI progress = {RecordCode};
  static EFI_PEI_PPI_DESCRIPTOR descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID*>(&EFI_PEI_PROGRESS_CODE_PPI_GUID),
      &progress};
  EarlyMachine machine;
  machine.AddSecPpi(descriptor);
  machine.WithoutDxeLoader();
  machine.AddModule(1, Nothing);
  machine.Start();
  machine.Run();
  EXPECT_TRUE(machine.Stopped());
  // Start-up, then the module's begin and end, then the missing loader.
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0], std::make_pair(EFI_PROGRESS_CODE, EFI_STATUS_CODE_VALUE{0x03020002}));
  EXPECT_EQ(codes[1], std::make_pair(EFI_PROGRESS_CODE, EFI_STATUS_CODE_VALUE{0x03020003}));
  EXPECT_EQ(codes[2],
            std::make_pair(EFI_STATUS_CODE_TYPE{0x80000002}, EFI_STATUS_CODE_VALUE{0x03021001}));
}

EFI_STATUS EFIAPI Defer(const EFI_PEI_SERVICES**, const EFI_PEI_SECURITY2_PPI*, UINT32,
                        EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE file, BOOLEAN* defer) {
  EFI_GUID name;
  std::memcpy(&name, file, sizeof(name));
  *defer = name == ModuleName(2);
  return EFI_SUCCESS;
}

TEST(Dispatcher, AModuleTheSecurityPpiDefersNeverRuns) {
  static EFI_PEI_SECURITY2_PPI security = {Defer};
  EarlyMachine machine;
  machine.AddModule(1, [](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
    static EFI_PEI_PPI_DESCRIPTOR descriptor = {
        EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
        const_cast<EFI_GUID*>(&EFI_PEI_SECURITY2_PPI_GUID), &security};
    return (*services)->InstallPpi(services, &descriptor);
  });
  machine.AddModule(2, Nothing);
  machine.AddModule(3, Nothing);
  machine.Start();
  machine.Run();
  EXPECT_TRUE(machine.HandedOver());
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{1, 3}));
  EXPECT_TRUE(machine.Logged("Module2 is refused by the security check"));
}

TEST(Dispatcher, OnlyTheRunningModuleMayRegisterForShadowAndOnlyOnce) {
  EarlyMachine machine;
  static EFI_PEI_FILE_HANDLE first_file = nullptr;
  machine.AddModule(1, [](EFI_PEI_FILE_HANDLE file, const EFI_PEI_SERVICES** services) {
    first_file = file;
    EXPECT_EQ((*services)->RegisterForShadow(file), EFI_SUCCESS);
    EXPECT_EQ((*services)->RegisterForShadow(file), EFI_ALREADY_STARTED);
    return EFI_SUCCESS;
  });
  machine.AddModule(2, [](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
    EXPECT_EQ((*services)->RegisterForShadow(first_file), EFI_NOT_FOUND);
    return EFI_SUCCESS;
  });
  machine.Start();
  machine.Run();
  // Without permanent memory the shadowed module does not run again.
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{1, 2}));
}

EFI_HOB_GENERIC_HEADER* g_sec_hobs = nullptr;

EFI_STATUS EFIAPI SecHobList(const EFI_SEC_HOB_DATA_PPI*, EFI_HOB_GENERIC_HEADER** list) {
  *list = g_sec_hobs;
  return EFI_SUCCESS;
}

TEST(Dispatcher, HobsOfTheSecurityPhaseAreAddedToTheList) {
  struct SecHobs {
    EFI_HOB_GUID_TYPE guid;
    UINT64 data;
    EFI_HOB_GENERIC_HEADER end;
  };
  static SecHobs hobs = {{{EFI_HOB_TYPE_GUID_EXTENSION, 32, 0}, PpiName(5)},
                         0x1122334455667788,
                         {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0}};
  g_sec_hobs = &hobs.guid.Header;
  static EFI_SEC_HOB_DATA_PPI hob_data = {SecHobList};
  static EFI_PEI_PPI_DESCRIPTOR descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID*>(&EFI_SEC_HOB_DATA_PPI_GUID), &hob_data};
  EarlyMachine machine;
  machine.AddSecPpi(descriptor);
  machine.Start();
  const auto copied = FindGuidHob(machine.State().Heap().List(), PpiName(5));
  ASSERT_TRUE(copied.has_value() && copied->has_value());
  EXPECT_EQ(LoadFrom<UINT64>((*copied)->data), 0x1122334455667788u);
}

}  // namespace
