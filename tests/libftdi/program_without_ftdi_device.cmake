# The Linux hardware build run where libusb sees no FTDI device: its whole
# stdout, whole stderr and exit status. Where an FTDI device is attached this
# outcome cannot happen, and the test is skipped.
#   cmake -DPROGRAM=<ppc405_jtag_idcode_eng> -P program_without_ftdi_device.cmake

file(GLOB vendor_files /sys/bus/usb/devices/*/idVendor)
foreach(vendor_file IN LISTS vendor_files)
  file(READ ${vendor_file} vendor)
  get_filename_component(device_dir ${vendor_file} DIRECTORY)
  if(vendor MATCHES "^0403" AND EXISTS ${device_dir}/idProduct)
    file(READ ${device_dir}/idProduct product)
    if(product MATCHES "^(6001|6010|6011|6014|6015)")
      message("SKIPPED: an FTDI device is attached at ${device_dir}")
      return()
    endif()
  endif()
endforeach()

# libusb's own diagnostics would land on stderr.
unset(ENV{LIBUSB_DEBUG})
execute_process(
  COMMAND timeout -s KILL 30 ${PROGRAM}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE stdout
  ERROR_VARIABLE stderr
  RESULT_VARIABLE status)

set(expected_stdout "JTAG IDCODE Reader - IBM STB02500 PowerPC405 via FT232H\n=========================================================\n\n")
set(expected_stderr "FTDI devices not found.(FT_CreateDeviceInfoList: 0)\n")
set(expected_status 1)

if(NOT stdout STREQUAL expected_stdout OR NOT stderr STREQUAL expected_stderr OR NOT status STREQUAL expected_status)
  message(FATAL_ERROR "The run differs.\n"
    "--- stdout expected ---\n${expected_stdout}--- stdout got ---\n${stdout}"
    "--- stderr expected ---\n${expected_stderr}--- stderr got ---\n${stderr}"
    "--- status expected ${expected_status}, got ${status}")
endif()
