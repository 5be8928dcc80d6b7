# Writes the manual page from the program's own --help and --version texts, compressed as
# Debian keeps manual pages. Run with -DPROGRAM=<binary> -DHELP2MAN=<help2man> -DOUTPUT=<file.1.gz>.
get_filename_component(page "${OUTPUT}" NAME_WLE)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          ${HELP2MAN} --no-info --section=1 --source=bild2dicom
          "--name=converts a clinic's picture archive into DICOM objects"
          --output=${folder}/${page} ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not write the manual page from ${PROGRAM} --help (${status})")
endif()
# -n: no name or time stamp in the archive, so the same text gives the same file.
execute_process(COMMAND gzip -9nf ${folder}/${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${folder}/${page} (${status})")
endif()
