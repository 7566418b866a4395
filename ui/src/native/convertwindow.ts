// The convert window's binding: the plan of the active workbook at once, then the conversion.
import { finish, mountConvert, type Plan } from "../importview.js";
import { invoke } from "./client.js";

const close = () => invoke("window_close", { label: "convert" }).catch(() => {});

const view = mountConvert((action) => {
  if (action.what === "close") return close();
  if (action.what === "convert") return run();
});

async function run(): Promise<void> {
  await finish(() => invoke("convert_apply"), close, view);
}

async function start(): Promise<void> {
  view.take({ busy: true, plan: null });
  try {
    view.take({ busy: false, plan: await invoke<Plan>("convert_plan") });
  } catch (failure) {
    view.error(failure);
  }
}

void start();
