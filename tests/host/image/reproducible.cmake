# Builds a code flash from the test modules twice, in two folders, and compares every output.
function(run)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "zera-image ${ARGN}: ${error}")
  endif()
endfunction()

function(build_all out)
  file(REMOVE_RECURSE ${out})
  file(MAKE_DIRECTORY ${out})
  # A stand-in for the security phase: 64 KB of zeros.
  execute_process(COMMAND head -c 65536 /dev/zero OUTPUT_FILE ${out}/sec.bin)
  run(vars --size 0x84000 --out ${out}/vars.rom)
  foreach(arch IN ITEMS x64 ia32)
    run(pe --kind PEIM --elf ${FIXTURES}/test_module.${arch}.elf --out ${out}/peim.${arch}.efi)
    run(pe --kind DXE_DRIVER --elf ${FIXTURES}/test_module.${arch}.elf --out ${out}/dxe.${arch}.efi)
    run(ffs --kind PEIM --guid {98FD2447-744F-4742-8863-72AB56D50E9F} --name TestPeim
        --pe ${out}/peim.${arch}.efi --depex "TRUE" --out ${out}/peim.${arch}.ffs)
    run(ffs --kind DXE_DRIVER --guid {5328FBE8-EEBD-4C27-8093-3DB1C8EAD522} --name TestDxe
        --pe ${out}/dxe.${arch}.efi --out ${out}/dxe.${arch}.ffs)
    run(fv --base 0x820000 --size 0xE0000 --name {AAE969E3-F5A7-47EE-9C6D-BF6ECD219B33}
        --in-place --out ${out}/boot.${arch}.fv ${out}/peim.${arch}.ffs)
    run(fv --base 0x900000 --max-size 0xC00000 --name {DFE2BD86-9934-41AE-A687-AA6BBE130482}
        --out ${out}/dxe.${arch}.fv ${out}/dxe.${arch}.ffs)
    run(flash --sec ${out}/sec.bin --size 0x37C000
        --volume boot:stored:0x820000:${out}/boot.${arch}.fv
        --volume dxe:zstd:0x900000:${out}/dxe.${arch}.fv
        --out ${out}/code.${arch}.rom --map ${out}/code.${arch}.map)
  endforeach()
endfunction()

build_all(${WORK}/first)
build_all(${WORK}/second)
file(GLOB outputs RELATIVE ${WORK}/first ${WORK}/first/*)
foreach(output IN LISTS outputs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/first/${output}
                          ${WORK}/second/${output} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${output} differs between two builds of the same inputs")
  endif()
endforeach()
list(LENGTH outputs count)
message(STATUS "${count} outputs are the same in both builds")
