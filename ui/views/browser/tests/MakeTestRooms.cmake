# Runs corvane_make_rooms into FOLDER quietly (a line per room otherwise), failing with its output.
execute_process(COMMAND "${TOOL}" --out "${FOLDER}" --threads 4
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "corvane_make_rooms failed (${result}):\n${output}")
endif()
