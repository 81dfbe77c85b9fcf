// Runs the stand-in service until it is interrupted:
//
//     tsx tools/service/main.ts [--product-file FILE] [--state-file FILE]
//
// The product file is for PELMORA_PRODUCT_FILE, and is complete when "ready" is printed. With a
// state file, sessions and usage outlast a restart.

import { parseArgs } from "node:util";
import { StandInService } from "./service";
import { DEMO_INVITE_CODE, DEMO_PHONE, loadState, saveState, SIGN_IN_CODE } from "./state";

const { "product-file": productFile, "state-file": stateFile } = parseArgs({
  options: { "product-file": { type: "string" }, "state-file": { type: "string" } },
}).values;

const state = loadState(stateFile);
const service = await StandInService.start(state);
if (productFile) service.writeProductFile(productFile);

for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    if (stateFile) saveState(stateFile, state);
    process.exit();
  });
}

console.log(`Sign in as ${DEMO_PHONE} with the code ${SIGN_IN_CODE}.`);
console.log(`Another number can register with the invitation ${DEMO_INVITE_CODE}.`);
console.log(`The stand-in service is ready at ${service.origin}.`);
