# How product code is compiled and linked, for the firmware and for the host.
#
# Product code is compiled once per processor (x64, ia32) as a freestanding ELF and turned into
# PE/COFF by our image builder; in a host build the same sources become ordinary host libraries.

set(ZERA_CLANG_FLAGS_COMMON
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-unwind-tables -mno-sse -mno-mmx
  -fpie -fvisibility=hidden -ffunction-sections -fdata-sections -fno-common -Os -g)
set(ZERA_CLANG_FLAGS_x64 --target=x86_64-linux-gnu -mno-red-zone -march=x86-64)
# IA32 code is compiled to the compiler's own form as well as to machine code, and the modules of
# both IA32 configurations are optimised whole at link time from the former: with few registers
# and position-independent code, 32-bit calls cost much more than 64-bit ones, and inlining across
# files removes many of them. It makes an emulated ia32 boot about a fifth quicker and its
# modules 5% smaller.
set(ZERA_CLANG_FLAGS_ia32
  --target=i686-linux-gnu -malign-double -march=i686 -flto -ffat-lto-objects)

# The two flash devices QEMU maps below 4 GB: code (with the security phase at its top), and
# variables below it.
set(ZERA_CODE_FLASH_SIZE 0x37C000)
set(ZERA_VARS_FLASH_SIZE 0x84000)

# The processor of each configuration.
set(ZERA_ARCH_x64 x64)
set(ZERA_ARCH_ia32 ia32)
set(ZERA_ARCH_ia32-smm ia32)

# The compiler's own helpers (64-bit division on IA32, for one), linked into every image.
set(ZERA_BUILTINS_x64 /usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.builtins-x86_64.a)
set(ZERA_BUILTINS_ia32 /usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.builtins-i386.a)

function(zera_arch_of config out)
  set(${out} ${ZERA_ARCH_${config}} PARENT_SCOPE)
endfunction()

# The processors that the selected configurations need.
set(ZERA_ARCHES "")
foreach(config IN LISTS ZERA_CONFIGS)
  list(APPEND ZERA_ARCHES ${ZERA_ARCH_${config}})
endforeach()
list(REMOVE_DUPLICATES ZERA_ARCHES)

function(zera_firmware_target target arch)
  target_compile_options(${target} PRIVATE ${ZERA_CLANG_FLAGS_COMMON} ${ZERA_CLANG_FLAGS_${arch}})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE ZERA_FIRMWARE=1)
endfunction()

# zera_library(NAME name SOURCES ... [FIRMWARE_SOURCES ...] [HOST_SOURCES ...] [LIBRARIES ...])
# Firmware builds get name.x64 and name.ia32; a host build gets name.host.
function(zera_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;FIRMWARE_SOURCES;HOST_SOURCES;LIBRARIES" ${ARGN})
  if(ZERA_HOST_TESTS)
    add_library(${L_NAME}.host STATIC ${L_SOURCES} ${L_HOST_SOURCES})
    target_include_directories(${L_NAME}.host PUBLIC ${PROJECT_SOURCE_DIR})
    foreach(library IN LISTS L_LIBRARIES)
      target_link_libraries(${L_NAME}.host PUBLIC ${library}.host)
    endforeach()
    return()
  endif()
  foreach(arch IN LISTS ZERA_ARCHES)
    add_library(${L_NAME}.${arch} STATIC ${L_SOURCES} ${L_FIRMWARE_SOURCES})
    zera_firmware_target(${L_NAME}.${arch} ${arch})
    foreach(library IN LISTS L_LIBRARIES)
      target_link_libraries(${L_NAME}.${arch} PUBLIC ${library}.${arch})
    endforeach()
  endforeach()
endfunction()

# How a module is linked: a static position-independent ELF file, which zera-image turns into
# PE/COFF with its relative relocations as base relocations.
set(ZERA_MODULE_LINK_FLAGS
  -nostdlib -fuse-ld=lld -static-pie -Wl,--no-dynamic-linker -Wl,--gc-sections -Wl,-z,norelro
  -Wl,-z,max-page-size=4096 -Wl,--hash-style=sysv -Wl,--build-id=none -Wl,-z,nognustack)

# The token list, and where zera-tokens puts what it derives from it for each configuration
# (tools/tokens/CMakeLists.txt).
set(ZERA_TOKEN_LIST ${PROJECT_SOURCE_DIR}/config/platform.tokens)
set(ZERA_CONFIG_OUTPUT_DIR ${CMAKE_BINARY_DIR}/config)

# zera_module(NAME Name KIND kind GUID guid CONFIGS ... SOURCES ... [LIBRARIES ...]
#             [DEPEX expression] [ENTRY symbol] [RAW_SECTIONS file ...] [PACKED config ...])
# One firmware module: for each configuration it names, an ELF for the debugger and the PE/COFF
# image build/<config>/modules/<Name>.efi. KIND is one of SEC, PEI_CORE, PEIM, DXE_CORE,
# DXE_DRIVER, DXE_RUNTIME_DRIVER, SMM_CORE, SMM_DRIVER, APPLICATION. Its sources see the configuration's
# tokens through `#include ZERA_CONFIG_HEADER`. RAW_SECTIONS are files to carry as raw sections
# of the module's firmware file; "{config}" in a path stands for the configuration. In the
# configurations PACKED names the image lies in a zstd section of its own, which the DXE core
# unpacks only when it loads the image: for large modules that a boot seldom loads.
function(zera_module)
  if(ZERA_HOST_TESTS)
    return()
  endif()
  cmake_parse_arguments(M "" "NAME;KIND;GUID;DEPEX;ENTRY"
                        "CONFIGS;SOURCES;LIBRARIES;RAW_SECTIONS;PACKED" ${ARGN})
  if(NOT M_ENTRY)
    set(M_ENTRY ZeraModuleEntry)
  endif()
  foreach(config IN LISTS M_CONFIGS)
    if(NOT config IN_LIST ZERA_CONFIGS)
      continue()
    endif()
    set(arch ${ZERA_ARCH_${config}})
    set(target ${M_NAME}.${config})
    set(out_dir ${ZERA_OUTPUT_DIR}/${config}/modules)
    add_executable(${target} ${M_SOURCES})
    zera_firmware_target(${target} ${arch})
    target_compile_definitions(${target} PRIVATE
      ZERA_CONFIG_HEADER="${ZERA_CONFIG_OUTPUT_DIR}/${config}/tokens.h")
    add_dependencies(${target} zera-tokens.${config})
    foreach(library IN LISTS M_LIBRARIES)
      target_link_libraries(${target} PRIVATE ${library}.${arch})
    endforeach()
    target_link_libraries(${target} PRIVATE ${ZERA_BUILTINS_${arch}})
    target_link_options(${target} PRIVATE
      ${ZERA_CLANG_FLAGS_${arch}} ${ZERA_MODULE_LINK_FLAGS}
      -Wl,-e,${M_ENTRY})
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME ${M_NAME} RUNTIME_OUTPUT_DIRECTORY ${out_dir}/elf SUFFIX .elf)
    add_custom_command(
      OUTPUT ${out_dir}/${M_NAME}.efi
      COMMAND zera-image pe --kind ${M_KIND} --elf $<TARGET_FILE:${target}>
              --out ${out_dir}/${M_NAME}.efi
      DEPENDS ${target} zera-image
      COMMENT "PE/COFF image ${config}/${M_NAME}.efi" VERBATIM)
    add_custom_target(${target}.efi ALL DEPENDS ${out_dir}/${M_NAME}.efi)
    string(REPLACE "{config}" "${config}" raw_sections "${M_RAW_SECTIONS}")
    string(REPLACE ";" "," raw_sections "${raw_sections}")
    set(packed "")
    if(config IN_LIST M_PACKED)
      set(packed zstd)
    endif()
    set_property(GLOBAL APPEND PROPERTY ZERA_MODULES_${config} ${M_NAME})
    set_property(GLOBAL PROPERTY ZERA_MODULE_${config}_${M_NAME}
                 "${M_KIND}|${M_GUID}|${M_DEPEX}|${out_dir}/${M_NAME}.efi|${raw_sections}|${packed}")
  endforeach()
endfunction()

set(ZERA_OUTPUT_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH "Where the firmware images go")
