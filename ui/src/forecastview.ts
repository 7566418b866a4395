// The forecast window's view: one name field, Save and Cancel. The first form the back end
// sends fills it; later ones are ignored, so a reply arriving late never overwrites typing.
import "./kit.js";
import type { McButton, McDialogLayout, McField } from "./kit.js";
import { $ } from "./dom.js";
import { bindAction, dialogKeys } from "./dialogkeys.js";
import type { Action, ForecastForm, View } from "./windowprotocol.js";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function mountForecast(send: (action: Action) => unknown): View<unknown> {
  const layout = $<McDialogLayout>("layout");
  const name = $<McField>("name");
  const save = $<McButton>("save");
  const cancel = $<McButton>("cancel");
  let shown = false;

  const submit = bindAction(save, () => {
    save.busy = true;
    send({ what: "save", name: name.value });
  });
  const close = bindAction(cancel, () => {
    send({ what: "close" });
  });
  dialogKeys(close, submit);

  return {
    list(data: unknown) {
      if (shown) return;
      shown = true;
      const form: ForecastForm = data !== null && typeof data === "object" && !Array.isArray(data) ? (data as ForecastForm) : {};
      layout.description = `${text(form.sheet)}!${text(form.cell)}`;
      name.value = text(form.name);
      save.disabled = false;
      void name.updateComplete.then(() => name.focus());
    },
    error() {
      save.busy = false;
    },
  };
}
