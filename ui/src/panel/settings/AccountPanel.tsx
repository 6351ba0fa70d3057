// Stands in for the account and billing views until they are built.
export const AccountPanel = (_props: { provider: string }) => null;
