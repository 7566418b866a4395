// The import window's binding: the picker and the import through the back end's commands.
import { finish, mountImport } from "../importview.js";
import type { ReportSummary } from "../importmodel.js";
import { invoke } from "./client.js";

const close = () => invoke("window_close", { label: "import" }).catch(() => {});

const view = mountImport(
  (action) => {
    if (action.what === "close") return close();
    if (action.what === "import") return run();
  },
  () => invoke<ReportSummary | null>("import_pick"),
);

async function run(): Promise<void> {
  view.take({ busy: true });
  await finish(() => invoke("import_report"), close, view);
}

view.take({ busy: false });
