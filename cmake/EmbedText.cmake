# Writes OUTPUT, a header that holds INPUT's text as `inline constexpr char NAME[]`.
# cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedText.cmake
file(READ ${INPUT} text)
file(WRITE ${OUTPUT}.new "#pragma once\n// Generated from ${INPUT}.\ninline constexpr char ${NAME}[] = R\"embedded(${text})embedded\";\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
