# Writes the manifest of one program: cmake -DPROGRAM=... -DIDENTIFIER=... -DTEAM=... -DOUTPUT=... -P this.
file(SHA256 "${PROGRAM}" digest)
get_filename_component(program_name "${PROGRAM}" NAME)
set(manifest "{}")
string(JSON manifest SET "${manifest}" "program" "\"${program_name}\"")
string(JSON manifest SET "${manifest}" "sha256" "\"${digest}\"")
string(JSON manifest SET "${manifest}" "team" "\"${TEAM}\"")
file(WRITE "${OUTPUT}.new" "${manifest}\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
