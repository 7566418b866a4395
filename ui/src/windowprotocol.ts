// The dialog-window protocol's record shapes, for type checking only: a page sends actions as a
// JSON text in the argument "payload" of its window's command and paints the replies.

export type Action = { what: string; [key: string]: unknown };
export type ReadyAction = { what: "ready" };
export type CloseAction = { what: "close" };

export type ListReply<T = unknown> = { what: "list"; data: T };
export type ErrorReply = { what: "error"; message: string };
// null: nothing to show.
export type Reply<T = unknown> = ListReply<T> | ErrorReply | null;

// The handlers a page gives its window client.
export type View<T = unknown> = {
  error: () => void;
  list: (data: T) => void;
};

export type Send = (action: Action) => Promise<void>;

// The forecast window's form and its one action.
export type ForecastForm = { sheet?: string; cell?: string; name?: string };
export type SaveForecast = { what: "save"; name: string };
